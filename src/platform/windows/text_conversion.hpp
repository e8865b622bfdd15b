// UTF-8 (the portable side) <-> UTF-16 (every W function of Windows).
#pragma once

#include <string>
#include <string_view>

namespace quelvar::platform::windows {

// Invalid UTF-8 sequences become U+FFFD; nothing is dropped silently.
std::wstring toWide(std::string_view utf8);

// Unpaired surrogates (possible in Windows file names) become U+FFFD.
std::string toUtf8(std::wstring_view wide);

}  // namespace quelvar::platform::windows
