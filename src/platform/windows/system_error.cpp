#include "platform/windows/system_error.hpp"

#include "platform/windows/handles.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform::windows {

namespace {

std::string formatMessage(DWORD code, DWORD language) {
    wchar_t* buffer = nullptr;
    // Without IGNORE_INSERTS, a message holding a placeholder such as %1 would fail, as no
    // arguments are passed. ALLOCATE_BUFFER makes the function store a pointer, hence the cast of
    // its address.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const LocalPtr<wchar_t> owner(buffer);
    if (length == 0 || buffer == nullptr)
        return {};
    std::wstring_view text(buffer, length);
    // "Access is denied.\r\n" becomes "Access is denied."
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    return toUtf8(text);
}

}  // namespace

std::string systemMessage(DWORD code) {
    std::string text = formatMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (text.empty())
        text = formatMessage(code, 0);
    if (text.empty())
        text = "Windows error " + std::to_string(code);
    return text;
}

Error systemError(std::string_view context, DWORD code) {
    Error made(std::string(context) + ": " + systemMessage(code));
    // A full disk is a class a management tool acts on: it frees space and runs again.
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL)
        return std::move(made).classified(FailureClass::kDiskFull);
    return made;
}

Error lastError(std::string_view context) {
    // The code is read before systemError allocates or formats anything that could overwrite it.
    return systemError(context, GetLastError());
}

}  // namespace quelvar::platform::windows
