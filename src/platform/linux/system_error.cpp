#include "platform/linux/system_error.hpp"

#include <cerrno>
#include <cstring>

namespace quelvar::platform {

Error systemError(std::string_view operation, const std::string& path, int error) {
    return systemError(std::string(operation) + " " + path, error);
}

Error systemError(const std::string& what, int error) {
    Error made(what + ": " + std::strerror(error));
    // A full disk or quota is a class a management tool acts on: it frees space and runs again.
    if (error == ENOSPC || error == EDQUOT)
        return std::move(made).classified(FailureClass::kDiskFull);
    return made;
}

}  // namespace quelvar::platform
