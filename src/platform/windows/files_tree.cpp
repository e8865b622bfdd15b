// Moving, deleting and removing whole directory trees.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/no_follow.hpp"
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

// The names in a directory, read through its handle.
std::vector<std::wstring> entriesOf(HANDLE directory) {
    std::vector<std::wstring> names;
    alignas(8) std::byte buffer[16 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(directory, kind, buffer, sizeof buffer)) {
        kind = FileIdBothDirectoryInfo;
        const std::byte* at = buffer;
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                names.push_back(std::move(name));
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
    return names;
}

// Removes one entry. The caller holds every folder above it without delete sharing, so none of
// them can be renamed or replaced meanwhile; the entry itself is judged by its own handle before
// it is entered or deleted.
void removeEntry(const std::wstring& path) {
    auto handle = windows::openNoFollow(
        path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY);
    if (!handle)
        return;  // missing, or in use: it stays
    const auto kind = windows::kindOf(handle->get(), path);
    if (!kind)
        return;
    if (kind->link) {
        // The link goes, never what it points to; a handle that went through it (Wine) is not
        // used to delete anything.
        if (kind->handleIsLink)
            (void)windows::deleteByHandle(handle->get(), windows::toUtf8(path));
        return;
    }
    if (kind->directory) {
        for (const std::wstring& name : entriesOf(handle->get()))
            removeEntry(path + L"\\" + name);
    }
    // A directory that still holds an entry, or a file in use, stays; the rest is gone.
    (void)windows::deleteByHandle(handle->get(), windows::toUtf8(path));
}

}  // namespace

void removeTree(const std::string& path) {
    std::wstring wide = toWide(path);
    while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/'))
        wide.pop_back();
    removeEntry(wide);
}

}  // namespace quelvar::platform
