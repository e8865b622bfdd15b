// Moving, deleting and removing whole directory trees.
#include <windows.h>

#include <string>

#include "platform/platform.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

using windows::lastError;
using windows::toWide;

Status replaceFile(const std::string& from, const std::string& to) {
    if (!MoveFileExW(toWide(from).c_str(), toWide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(lastError("move " + from + " to " + to));
    }
    return {};
}

Status removeFile(const std::string& path) {
    const std::wstring wide = toWide(path);
    if (DeleteFileW(wide.c_str()))
        return {};
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return {};
    if (error == ERROR_ACCESS_DENIED) {
        // A read-only file: clear the attribute and try once more.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) &&
            DeleteFileW(wide.c_str())) {
            return {};
        }
    }
    return fail(windows::systemError("remove " + path, error));
}

namespace {

void removeTreeWide(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;  // missing counts as removed
    // A link to a directory is removed itself; what it points to is left alone.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW entry{};
        const HANDLE find = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry,
                                             FindExSearchNameMatch, nullptr, 0);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..")
                    removeTreeWide(path + L"\\" + name);
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        }
        RemoveDirectoryW(path.c_str());  // fails while an entry stays: the rest is still gone
        return;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());
        return;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    DeleteFileW(path.c_str());  // a file in use stays
}

}  // namespace

void removeTree(const std::string& path) {
    removeTreeWide(toWide(path));
}

}  // namespace quelvar::platform
