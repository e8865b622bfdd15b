// Owners and access lists set through handles, from SDDL texts.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.hpp"
#include "platform/windows/handles.hpp"

namespace quelvar::platform::windows {

// The descriptor an SDDL text describes, in memory that LocalFree releases.
Result<LocalPtr<void>> securityDescriptorFrom(const std::string& sddl);

// Sets owner, group and access list of the object behind `handle` (opened with WRITE_OWNER and
// WRITE_DAC) to those of `sddl`; a "D:P" list stays protected from inheritance. Only this object
// changes: unlike SetSecurityInfo, nothing walks the tree below it, which ordinary users may fill
// with links that an elevated walk would follow.
Status setOwnerAndAccess(HANDLE handle, const std::string& sddl, std::string_view what);

}  // namespace quelvar::platform::windows
