// The answer file of an unattended install: the account and the machine's choices that a person
// gives the wizard, written once for many machines. It holds a password.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.hpp"
#include "setup/flows/operation_progress.hpp"

namespace quelvar {

// More than this is not an answer file.
inline constexpr std::size_t kMaiorArquivoDeRespostas = 64 * 1024;

// Reads the answers from the file's text, a JSON object:
//   "email", "password"  the account, as the wizard's login takes them (both required);
//   "machine_name"       the machine's name at the service (default: the computer's name);
//   "mode"               "flex" or "dedicado" (default "flex");
//   "drives"             [{"letter": "D", "bytes": 50000000000}, ...]: the space reserved on each
//                        drive (default: 50 GB on C), one letter and a positive whole number.
// Everything is checked before anything is done: a member the program does not know (a typo
// would otherwise be ignored on hundreds of machines), a wrong kind or an out-of-range value is
// refused, and the error names the member. Errors never quote the file: it holds a password.
Result<InstallChoices> leRespostas(std::string_view text);

}  // namespace quelvar
