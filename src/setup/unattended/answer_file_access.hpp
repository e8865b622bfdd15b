// Who may read or change the answer file. It holds an account's password, and this program runs
// as administrator: a file that an ordinary user of the machine may read hands them the
// account; one they may change steers what an administrator installs, and for whom.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/account.hpp"

namespace quelvar {

// The accounts that may read or change the file besides those trusted with it (Administrators,
// SYSTEM, TrustedInstaller and `runningUser`, the account that runs this program, which is an
// administrator), each described for a person: "BUILTIN\Users (ler)". Empty when nobody else.
std::vector<std::string> quemMaisAcessa(const platform::FileAccess& access,
                                        std::string_view runningUser);

// The explanation and the fix, for a file that others may reach.
std::string comoProtegerORespostas(const std::string& path, const std::vector<std::string>& quem);

}  // namespace quelvar
