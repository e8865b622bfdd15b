#include "platform/linux/system_error.hpp"

#include <cstring>

namespace quelvar::platform {

Error systemError(std::string_view operation, const std::string& path, int error) {
    return systemError(std::string(operation) + " " + path, error);
}

Error systemError(const std::string& what, int error) {
    return Error(what + ": " + std::strerror(error));
}

}  // namespace quelvar::platform
