// Where the programs the setup starts come from: the system folder for a bare tool name, the
// full path as given otherwise; never the current directory or %PATH%.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quelvar::platform::windows {

// System32, as GetSystemDirectoryW names it.
Result<std::wstring> systemDirectory();

// A bare tool name as the file below System32 that it stands for (see systemToolParts); a full
// path ("C:\dir\x.exe", "\\server\share\x.exe") as given. Either must name an existing file.
// A relative path is refused: it would be read against the current directory.
Result<std::wstring> findProgram(std::wstring_view name);

}  // namespace quelvar::platform::windows
