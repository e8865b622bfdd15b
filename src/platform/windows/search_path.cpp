#include "platform/windows/search_path.hpp"

#include <windows.h>

#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform::windows {

namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

std::wstring environmentVariable(const wchar_t* name) {
    std::wstring value;
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    // The variable can grow between the calls; the second call then asks for more again.
    while (size > 0) {
        value.resize(size);
        const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
        if (length < size) {
            value.resize(length);
            return value;
        }
        size = length;
    }
    return {};
}

// Splits a list such as %PATH% at ';'. A quoted part ("C:\a;b") keeps its ';' and loses the
// quotes, as the shell reads it. Empty parts are dropped.
std::vector<std::wstring> splitList(std::wstring_view list) {
    std::vector<std::wstring> parts;
    std::wstring part;
    bool quoted = false;
    for (const wchar_t c : list) {
        if (c == L'"') {
            quoted = !quoted;
        } else if (c == L';' && !quoted) {
            if (!part.empty())
                parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

// "C:\dir" or "\\server\share\dir". Relative entries - ".", "bin", "\dir" on whichever drive
// is current, "C:dir" - would depend on the current directory, which the search never uses.
bool isAbsolute(std::wstring_view path) {
    if (path.size() >= 3 && path[1] == L':' && isSeparator(path[2])) {
        return (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    }
    return path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]);
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> executableExtensions() {
    std::vector<std::wstring> extensions = splitList(environmentVariable(L"PATHEXT"));
    if (extensions.empty())
        extensions = {L".COM", L".EXE", L".BAT", L".CMD"};
    for (std::wstring& extension : extensions) {
        if (extension.front() != L'.')
            extension.insert(extension.begin(), L'.');
    }
    return extensions;
}

}  // namespace

Result<std::wstring> findProgram(std::wstring_view name) {
    const std::string quoted = "exec: \"" + toUtf8(name) + "\"";
    if (name.empty())
        return fail(quoted + ": executable file not found in %PATH%");

    if (name.find_first_of(L"\\/:") != std::wstring_view::npos) {
        std::wstring path(name);
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return fail(lastError(quoted));
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return fail(quoted + ": is a directory");
        return path;
    }

    // "reg" is tried as "reg.COM", "reg.EXE", ...; "reg.exe" only as itself.
    std::vector<std::wstring> candidates;
    if (name.find(L'.') != std::wstring_view::npos) {
        candidates.emplace_back(name);
    } else {
        for (const std::wstring& extension : executableExtensions()) {
            candidates.push_back(std::wstring(name) + extension);
        }
    }

    for (std::wstring directory : splitList(environmentVariable(L"PATH"))) {
        if (!isAbsolute(directory))
            continue;
        if (!isSeparator(directory.back()))
            directory += L'\\';
        for (const std::wstring& candidate : candidates) {
            std::wstring path = directory + candidate;
            if (isFile(path))
                return path;
        }
    }
    return fail(quoted + ": executable file not found in %PATH%");
}

}  // namespace quelvar::platform::windows

namespace quelvar::platform {

Result<std::string> findOnSearchPath(std::string_view name) {
    Result<std::wstring> path = windows::findProgram(windows::toWide(name));
    if (!path)
        return fail(path.error());
    return windows::toUtf8(*path);
}

}  // namespace quelvar::platform
