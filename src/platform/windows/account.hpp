// Accounts as the portable side names them: SIDs as text, and the names Windows gives them.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.hpp"

namespace quelvar::platform::windows {

// "S-1-5-18" and the like.
Result<std::string> sidText(PSID sid);

// "DOMAIN\account", or the account alone for the well-known ones without a domain
// ("Everyone"); empty when the system cannot name the SID (a deleted account, an unreachable
// domain).
std::string accountName(PSID sid);

}  // namespace quelvar::platform::windows
