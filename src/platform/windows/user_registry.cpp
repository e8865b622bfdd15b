// A user's own registry and profile, for the autostart values written for the desktop user.
#include <windows.h>
// after windows.h, which it needs
#include <userenv.h>

#include <array>
#include <string>

#include "platform/account.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

using windows::systemError;
using windows::toUtf8;
using windows::toWide;

bool userRegistryLoaded(const std::string& sid) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_USERS, toWide(sid).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

Result<std::optional<std::string>> userProfileFolder(const std::string& sid) {
    const std::wstring key =
        L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + toWide(sid);
    // The list holds the path as REG_EXPAND_SZ ("%SystemDrive%\Users\name"); it is read as it
    // stands and expanded below, from the system's variables alone.
    std::array<wchar_t, MAX_PATH + 1> raw{};
    DWORD bytes = sizeof raw;
    const LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProfileImagePath",
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY,
                     nullptr, raw.data(), &bytes);
    if (status == ERROR_FILE_NOT_FOUND)
        return std::optional<std::string>();
    if (status != ERROR_SUCCESS)
        return fail(systemError("perfil de " + sid, status));
    // Without a token, the expansion uses the system's variables only: the environment this
    // process inherited came from whoever started it, and must not steer which file is loaded.
    static const auto expand =
        windows::systemFunction<decltype(::ExpandEnvironmentStringsForUserW)>(
            L"userenv.dll", "ExpandEnvironmentStringsForUserW");
    if (!expand)
        return fail(expand.error());
    std::array<wchar_t, MAX_PATH + 1> expanded{};
    if (!(*expand)(nullptr, raw.data(), expanded.data(), static_cast<DWORD>(expanded.size())))
        return fail(windows::lastError("perfil de " + sid));
    return std::optional<std::string>(toUtf8(expanded.data()));
}

}  // namespace quelvar::platform
