// Readable error values from errno codes, as the Windows side makes them from its error codes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quelvar::platform {

// "<operation> <path>: <the system's text>", e.g. "open /x/y: No such file or directory".
Error systemError(std::string_view operation, const std::string& path, int error);

// "<what>: <the system's text>".
Error systemError(const std::string& what, int error);

}  // namespace quelvar::platform
