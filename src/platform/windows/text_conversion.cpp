#include "platform/windows/text_conversion.hpp"

#include <windows.h>

#include <climits>

namespace quelvar::platform::windows {

// The texts crossing the boundary are paths, arguments and environment values, all far below
// the 2 GiB that the int lengths of the conversion functions can describe; anything longer is
// cut at that limit rather than overflowing the length.
namespace {
int clampedLength(std::size_t size) {
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}
}  // namespace

std::wstring toWide(std::string_view utf8) {
    if (utf8.empty())
        return {};
    const int inputLength = clampedLength(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inputLength, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inputLength, wide.data(), length);
    return wide;
}

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int inputLength = clampedLength(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), inputLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), inputLength, utf8.data(), length, nullptr,
                        nullptr);
    return utf8;
}

}  // namespace quelvar::platform::windows
