// Removing entries of a held directory, each with everything below it.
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

}  // namespace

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
