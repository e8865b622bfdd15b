#include <windows.h>

#include "platform/system.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

std::optional<std::string> physicalHostName() {
    // The first call reports the size (with the terminator); the name can change in between,
    // so a second "more data" answer is retried with the new size.
    DWORD size = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
    for (int attempt = 0; attempt < 3 && size > 0; ++attempt) {
        std::wstring name(size, L'\0');
        if (GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
            name.resize(size);  // now without the terminator
            if (name.empty())
                return std::nullopt;
            return windows::toUtf8(name);
        }
        if (GetLastError() != ERROR_MORE_DATA)
            break;
    }
    return std::nullopt;
}

}  // namespace quelvar::platform
