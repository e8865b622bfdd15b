// Moving, deleting and removing whole directory trees.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/handles.hpp"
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

bool isMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Opens an entry itself, never what a link points to; on failure, `error` says why.
windows::UniqueHandle openEntry(const std::wstring& path, DWORD access, DWORD& error) {
    windows::UniqueHandle handle(CreateFileW(
        path.c_str(), access | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    error = handle ? ERROR_SUCCESS : GetLastError();
    return handle;
}

// Removes one entry and reports what stayed. The caller holds every folder above it without
// delete sharing, so none of them can be renamed or replaced meanwhile; the entry itself is
// judged by its own handle before it is entered or deleted.
void removeEntry(const std::wstring& path, std::vector<TreeLeftover>& leftovers) {
    const std::string name = windows::toUtf8(path);
    DWORD error = ERROR_SUCCESS;
    auto handle = openEntry(
        path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY, error);
    // A folder someone works in (a console's working directory) admits no DELETE: it stays, but
    // it can still be held for listing and emptied.
    const DWORD deleteError = error;
    if (!handle && !isMissing(error))
        handle = openEntry(path, FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY, error);
    if (!handle) {
        if (!isMissing(error))
            leftovers.push_back({name, windows::systemError("open " + name, error)});
        return;
    }
    const auto kind = windows::kindOf(handle.get(), path);
    if (!kind) {
        leftovers.push_back({name, kind.error()});
        return;
    }
    const bool deletable = deleteError == ERROR_SUCCESS;
    if (kind->link) {
        // The link goes, never what it points to; a handle that went through it (Wine) is not
        // used to delete anything.
        if (!kind->handleIsLink) {
            leftovers.push_back({name, Error(name + ": link que so pode ser aberto seguindo-o; "
                                                    "fica no lugar")});
        } else if (!deletable) {
            leftovers.push_back({name, windows::systemError("remove " + name, deleteError)});
        } else if (auto removed = windows::deleteByHandle(handle.get(), name); !removed) {
            leftovers.push_back({name, removed.error()});
        }
        return;
    }
    const std::size_t before = leftovers.size();
    if (kind->directory) {
        for (const std::wstring& entry : windows::namesIn(handle.get()))
            removeEntry(path + L"\\" + entry, leftovers);
    }
    // A folder that stays only because something inside stayed is said by that entry.
    if (!deletable) {
        leftovers.push_back({name, windows::systemError("remove " + name, deleteError)});
        return;
    }
    if (auto removed = windows::deleteByHandle(handle.get(), name);
        !removed && leftovers.size() == before) {
        leftovers.push_back({name, removed.error()});
    }
}

}  // namespace

std::vector<TreeLeftover> removeTree(const std::string& path) {
    std::wstring wide = toWide(path);
    while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/'))
        wide.pop_back();
    std::vector<TreeLeftover> leftovers;
    removeEntry(wide, leftovers);
    return leftovers;
}

}  // namespace quelvar::platform
