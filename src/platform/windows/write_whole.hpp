// Writing a file's whole content through its handle.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quelvar::platform::windows {

// Writes the whole of `bytes` through `file` and flushes them to disk.
Status writeAllAndFlush(HANDLE file, std::string_view bytes, const std::string& what);

}  // namespace quelvar::platform::windows
