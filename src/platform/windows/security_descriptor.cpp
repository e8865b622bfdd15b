/*
 * Parses an SDDL text into a descriptor, then writes its owner, group and DACL onto an open
 * handle. Parsing comes first, so a malformed text fails before the object is touched.
 */
#include "platform/windows/security_descriptor.hpp"

#include <sddl.h>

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
    // The SACL is not among the parts, so an "S:" section in the text has no effect here and the
    // object's audit entries stay as they were.
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                       DACL_SECURITY_INFORMATION |
                                       PROTECTED_DACL_SECURITY_INFORMATION;
    if (!SetKernelObjectSecurity(handle, parts, descriptor->get()))
        return fail(lastError("acesso de " + std::string(what)));
    return {};
}

}  // namespace quelvar::platform::windows
