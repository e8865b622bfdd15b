// Authenticode verification of an open file.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.hpp"

namespace quelvar::platform::windows {

// Verifies the signature of the file behind `handle` (Windows reads it through the handle, so
// the bytes checked are those held) and returns the signing certificate's subject name.
Result<std::string> verifiedSignerOf(HANDLE handle, const std::wstring& path);

}  // namespace quelvar::platform::windows
