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

// Enables, for its lifetime, the privileges that let an administrator take over an object a user
// owns and has closed to others (SeTakeOwnershipPrivilege, SeRestorePrivilege); restores the
// earlier state when it ends. Does nothing where the token lacks them. One at a time: the token is
// shared by every thread of the process.
class OwnershipPrivileges {
  public:
    OwnershipPrivileges();
    ~OwnershipPrivileges();
    OwnershipPrivileges(const OwnershipPrivileges&) = delete;
    OwnershipPrivileges& operator=(const OwnershipPrivileges&) = delete;

  private:
    UniqueHandle token_;
    TOKEN_PRIVILEGES previous_[3]{};  // room for the header and two entries
    DWORD previousSize_ = 0;
    bool adjusted_ = false;
};

}  // namespace quelvar::platform::windows
