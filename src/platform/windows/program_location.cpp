/*
 * Turns a program name into the full path of an existing file. The lookup runs in UTF-16; the two
 * functions at the end convert from and to UTF-8 around it and pass its errors on. A name goes to
 * systemToolParts first, and one that yields no parts must be an absolute path. Both routes end in
 * the same check that the path names a file and not a directory.
 */
#include "platform/windows/program_location.hpp"

#include <windows.h>

#include "platform/processes.hpp"
#include "platform/program_location.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform::windows {

namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// "C:\dir" or "\\server\share\dir". Anything else ("bin\x", "\x" on whichever drive is
// current, "C:x") would depend on the current directory.
bool isAbsolute(std::wstring_view path) {
    // The length test comes first, so "C:" fails before path[2] is read.
    if (path.size() >= 3 && path[1] == L':' && isSeparator(path[2])) {
        return (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    }
    return path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]);
}

Result<std::wstring> existingFile(std::wstring path, const std::string& context) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail(lastError(context + ": " + toUtf8(path)));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return fail(context + ": " + toUtf8(path) + " is a directory");
    return path;
}

}  // namespace

Result<std::wstring> systemDirectory() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    // Given too small a buffer, the call returns the size it needs, so MAX_PATH or more means
    // there is no path to use.
    if (length == 0 || length >= MAX_PATH)
        return fail(lastError("GetSystemDirectoryW"));
    return std::wstring(buffer, length);
}

Result<std::wstring> findProgram(std::wstring_view name) {
    const std::string utf8 = toUtf8(name);
    const std::string context = "exec: \"" + utf8 + "\"";
    if (const auto parts = systemToolParts(utf8)) {
        Result<std::wstring> path = systemDirectory();
        if (!path)
            return fail(path.error());
        // Each part brings its own separator: "a" and "b.exe" append "\a\b.exe".
        for (const std::string& part : *parts)
            *path += L'\\' + toWide(part);
        return existingFile(std::move(*path), context);
    }
    if (!isAbsolute(name))
        return fail(context + ": neither a tool name nor a full path");
    // The view need not end in a null; the copy does, as GetFileAttributesW requires.
    return existingFile(std::wstring(name), context);
}

}  // namespace quelvar::platform::windows

namespace quelvar::platform {

Result<std::string> systemFolder() {
    Result<std::wstring> path = windows::systemDirectory();
    if (!path)
        return fail(path.error());
    return windows::toUtf8(*path);
}

Result<std::string> locateProgram(std::string_view program) {
    Result<std::wstring> path = windows::findProgram(windows::toWide(program));
    if (!path)
        return fail(path.error());
    return windows::toUtf8(*path);
}

}  // namespace quelvar::platform
