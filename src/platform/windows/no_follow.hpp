// Opening files and directories without following links. A handle opened with
// FILE_FLAG_OPEN_REPARSE_POINT is the link itself when there is one, and its attributes say so;
// Wine follows its Unix links regardless and only the path's attributes show them, so both are
// asked, and a link that the handle does not show is never acted on through that handle.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/windows/handles.hpp"

namespace quelvar::platform::windows {

// What marks a junction, a mount point or a symbolic link in a listing or a handle's attributes.
inline constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;

// Opens `path` itself, a link included, with `access`; directories too. The sharing mode lets
// others read and write but not delete or rename while the handle is held.
Result<UniqueHandle> openNoFollow(const std::wstring& path, DWORD access, DWORD extraShare = 0);

struct EntryKind {
    bool missing = false;
    bool directory = false;
    bool link = false;         // a reparse point (junction, symbolic link, mount point)
    bool handleIsLink = true;  // the handle shows the link itself (false under Wine)
    DWORD links = 1;           // names of a file
};

// What `handle` (opened by openNoFollow on `path`) is.
Result<EntryKind> kindOf(HANDLE handle, const std::wstring& path);

// Refuses, for a file opened on `path`, a link, a directory and a file with a second name: what
// is checked or read through the handle is then the one file that this name alone leads to.
Status requirePlainFile(HANDLE handle, const std::wstring& path);

// Deletes the object behind the handle (opened with DELETE); a read-only file is made writable
// first (the handle then needs FILE_WRITE_ATTRIBUTES).
Status deleteByHandle(HANDLE handle, std::string_view what);

// Holds the directory that contains `path`, refusing a link in its place: while held, it cannot be
// renamed or replaced, so what is written inside lands where it was checked.
Result<UniqueHandle> holdRealParentOf(const std::wstring& path);

// The names in a directory (without "." and ".."), read through its handle.
std::vector<std::wstring> namesIn(HANDLE directory);

// An entry as its folder's listing shows it: the folder's own view, which Wine gives for a link
// too (a handle it opens on one is always the target's).
struct ListedEntry {
    std::wstring name;
    DWORD attributes = 0;
    std::uint64_t id = 0;  // the file's index in its volume, as its handle reports it
};
std::vector<ListedEntry> listingOf(HANDLE directory);

// Opens the entry `name` of the directory behind `parent` (a single name, never a path), itself
// and never what a link points to, with `access`; the sharing mode admits readers and writers
// only. Nothing but the held parent leads to it, so no folder above can be swapped on the way.
// On failure the handle is empty and `error` is a Win32 error code.
UniqueHandle openInside(HANDLE parent, const std::wstring& name, DWORD access, DWORD& error);

// How openInside's wider form opens or creates the entry: the file system's own dispositions
// (FILE_OPEN, FILE_CREATE) and create options (FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE),
// the sharing it admits, and the descriptor a new entry gets (null: inherited).
struct InsideRequest {
    DWORD access = 0;
    ULONG disposition = 1;  // FILE_OPEN
    ULONG options = 0;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
};
UniqueHandle openInside(HANDLE parent, const std::wstring& name, const InsideRequest& request,
                        DWORD& error);

// The entry `name` as the listing of the directory behind `parent` shows it (letter case does
// not count, as on the file system); absent when it lists none.
std::optional<ListedEntry> listedEntry(HANDLE directory, const std::wstring& name);

// Has what changed in the folder behind `directory` on the disk (NTFS forces its log past it).
Status flushFolder(HANDLE directory);

// What a rename does when the new name is taken.
enum class IfTaken { kFail, kReplace };

// Renames the object behind `handle` (opened with DELETE) to `name` inside the directory behind
// `root`, or to the full path `name` when `root` is null. The object renamed is the one held,
// whatever anyone has done meanwhile to the name it was opened by. An existing entry of the new
// name is replaced only when asked. Into a `root`, the rename is on the disk before this returns
// (the folder is flushed): a record written after it never counts on a rename a power cut could
// still undo.
Status renameByHandle(HANDLE handle, HANDLE root, const std::wstring& name, std::string_view what,
                      IfTaken ifTaken = IfTaken::kFail);

}  // namespace quelvar::platform::windows
