// Finding a program the way a careful shell does, minus the current directory.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quelvar::platform::windows {

// `name` as given when it holds a separator or a drive (it must then name an existing file);
// otherwise the first "<dir>\<name><ext>" that is an existing file, for each absolute
// directory of %PATH% in order and, when `name` has no extension, each extension of %PATHEXT%
// in order. Never the current directory, and System32 only where %PATH% lists it.
Result<std::wstring> findProgram(std::wstring_view name);

}  // namespace quelvar::platform::windows
