// Readable error values from Windows error codes.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quelvar::platform::windows {

// The system's text for a Win32 or Winsock error code, without the line break that
// FormatMessageW appends. English where the system has it, so that logs read the same on
// every machine; otherwise the system's language; "Windows error N" when there is no text.
std::string systemMessage(DWORD code);

// "<context>: <system message>", e.g. "open C:\x\y: The system cannot find the file specified."
Error systemError(std::string_view context, DWORD code);

// systemError for GetLastError(); call it before anything else can change the last error.
Error lastError(std::string_view context);

}  // namespace quelvar::platform::windows
