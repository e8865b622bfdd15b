// Moving, deleting and removing whole directory trees.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/no_follow.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

using windows::lastError;
using windows::toWide;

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

using windows::kReparse;

namespace {

bool isMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes the entry `listed` of the folder behind `parent` and reports what stayed. The entry is
// opened relative to its held folder, never by a path, and judged by its own handle before it is
// entered or deleted: whatever is put at its name after the listing, or a link that could only
// be opened by following it (Wine), is not what was listed, and stays. The parent is held
// without delete sharing by the caller, so nothing above it can be renamed or replaced either.
void removeInside(HANDLE parent, const windows::ListedEntry& listed, const std::string& shown,
                  std::vector<TreeLeftover>& leftovers) {
    treeRemovalHook()(shown);
    DWORD error = ERROR_SUCCESS;
    auto handle = windows::openInside(
        parent, listed.name,
        DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY, error);
    // A folder someone works in (a console's working directory) admits no DELETE: it stays, but
    // it can still be held for listing and emptied.
    const DWORD deleteError = error;
    if (!handle && !isMissing(error)) {
        handle = windows::openInside(parent, listed.name,
                                     FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY, error);
    }
    if (!handle) {
        if (!isMissing(error))
            leftovers.push_back({shown, windows::systemError("open " + shown, error)});
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        leftovers.push_back({shown, windows::lastError("stat " + shown)});
        return;
    }
    const std::uint64_t id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    // (A listing that gives no index, as a FAT volume may, leaves the kind to decide: such a
    // volume has no links.)
    if ((listed.id != 0 && id != listed.id) ||
        ((listed.attributes & kReparse) && !(info.dwFileAttributes & kReparse))) {
        leftovers.push_back(
            {shown, Error(shown + ": nao e a entrada que a listagem mostrou; fica no lugar")});
        return;
    }
    const bool deletable = deleteError == ERROR_SUCCESS;
    if (info.dwFileAttributes & kReparse) {
        // The handle is the link itself: it goes, never what it points to.
        if (!deletable) {
            leftovers.push_back({shown, windows::systemError("remove " + shown, deleteError)});
        } else if (auto removed = windows::deleteByHandle(handle.get(), shown); !removed) {
            leftovers.push_back({shown, removed.error()});
        }
        return;
    }
    const std::size_t before = leftovers.size();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        for (const windows::ListedEntry& entry : windows::listingOf(handle.get()))
            removeInside(handle.get(), entry, shown + "\\" + windows::toUtf8(entry.name),
                         leftovers);
    }
    // A folder that stays only because something inside stayed is said by that entry.
    if (!deletable) {
        leftovers.push_back({shown, windows::systemError("remove " + shown, deleteError)});
        return;
    }
    if (auto removed = windows::deleteByHandle(handle.get(), shown);
        !removed && leftovers.size() == before) {
        leftovers.push_back({shown, removed.error()});
    }
}

// Removes the entry `name` of the held folder `parent`, as its listing shows it; a name the
// listing does not show counts as removed.
std::vector<TreeLeftover> removeNamedInside(HANDLE parent, const std::wstring& name,
                                            const std::string& shown) {
    std::vector<TreeLeftover> leftovers;
    for (const windows::ListedEntry& entry : windows::listingOf(parent)) {
        if (CompareStringOrdinal(entry.name.c_str(), static_cast<int>(entry.name.size()),
                                 name.c_str(), static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
            removeInside(parent, entry, shown, leftovers);
            break;
        }
    }
    return leftovers;
}

}  // namespace

std::vector<TreeLeftover> removeTree(const std::string& path) {
    std::wstring wide = toWide(path);
    while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/'))
        wide.pop_back();
    const std::size_t separator = wide.find_last_of(L"\\/");
    if (separator == std::wstring::npos || separator + 1 == wide.size())
        return {{path, Error("remove " + path + ": nao e uma pasta que se possa remover")}};
    // The folder that holds it, held for listing from here to the last delete.
    const std::wstring above =
        wide.substr(0, separator + (separator == 2 && wide[1] == L':' ? 1 : 0));
    auto parent =
        windows::openNoFollow(above, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE);
    if (!parent) {
        const DWORD attributes = GetFileAttributesW(above.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return {};  // nothing above it, so nothing to remove
        return {{path, parent.error()}};
    }
    const auto kind = windows::kindOf(parent->get(), above);
    if (!kind)
        return {{path, kind.error()}};
    if (kind->link)
        return {{path, Error(windows::toUtf8(above) + ": a pasta e um link; nada e removido "
                                                      "atraves dele")}};
    return removeNamedInside(parent->get(), wide.substr(separator + 1), path);
}

std::vector<TreeLeftover> HeldDirectory::removeEntriesWhere(
    const std::function<bool(const EntrySeen&)>& take,
    const std::function<void(const std::string&)>& removed) const {
    if (handle_ == -1)
        return {{path_, Error("remove " + path_ + ": pasta nao aberta")}};
    const HANDLE parent = reinterpret_cast<HANDLE>(handle_);
    std::vector<TreeLeftover> leftovers;
    for (const windows::ListedEntry& entry : windows::listingOf(parent)) {
        EntrySeen seen{.name = windows::toUtf8(entry.name),
                       .type = (entry.attributes & kReparse) ? EntryType::link
                               : (entry.attributes & FILE_ATTRIBUTE_DIRECTORY)
                                   ? EntryType::directory
                                   : EntryType::other,
                       .index = entry.id};
        if (!take(seen))
            continue;
        const std::size_t before = leftovers.size();
        removeInside(parent, entry, childPath(path_, seen.name), leftovers);
        if (leftovers.size() == before)
            removed(seen.name);
    }
    return leftovers;
}

}  // namespace quelvar::platform
