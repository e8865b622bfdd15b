#include "platform/windows/security_descriptor.hpp"

#include <sddl.h>

#include <mutex>

#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform::windows {

Result<LocalPtr<void>> securityDescriptorFrom(const std::string& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(toWide(sddl).c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return fail(lastError("descritor " + sddl));
    }
    return LocalPtr<void>(descriptor);
}

Status setOwnerAndAccess(HANDLE handle, const std::string& sddl, std::string_view what) {
    auto descriptor = securityDescriptorFrom(sddl);
    if (!descriptor)
        return fail(descriptor.error());
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                       DACL_SECURITY_INFORMATION |
                                       PROTECTED_DACL_SECURITY_INFORMATION;
    if (!SetKernelObjectSecurity(handle, parts, descriptor->get()))
        return fail(lastError("acesso de " + std::string(what)));
    return {};
}

namespace {
std::mutex privilegesMu;
}

OwnershipPrivileges::OwnershipPrivileges() {
    privilegesMu.lock();
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                          token_.put())) {
        return;
    }
    struct {
        DWORD count;
        LUID_AND_ATTRIBUTES entries[2];
    } wanted{};
    wanted.count = 2;
    if (!LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &wanted.entries[0].Luid) ||
        !LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &wanted.entries[1].Luid)) {
        return;
    }
    wanted.entries[0].Attributes = wanted.entries[1].Attributes = SE_PRIVILEGE_ENABLED;
    adjusted_ =
        AdjustTokenPrivileges(token_.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&wanted),
                              sizeof previous_, previous_, &previousSize_) != FALSE;
}

OwnershipPrivileges::~OwnershipPrivileges() {
    if (adjusted_)
        AdjustTokenPrivileges(token_.get(), FALSE, previous_, 0, nullptr, nullptr);
    privilegesMu.unlock();
}

}  // namespace quelvar::platform::windows
