// Authenticode verification of an open file.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.hpp"

namespace quelvar::platform::windows {

// Verifies the signature of the file behind `handle` (Windows reads it through the handle, so
// the bytes checked are those held) and returns the common name (CN) of the signing
// certificate's subject.
Result<std::string> verifiedSignerOf(HANDLE handle, const std::wstring& path);

}  // namespace quelvar::platform::windows
