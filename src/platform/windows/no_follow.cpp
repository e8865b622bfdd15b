#include "platform/windows/no_follow.hpp"

#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/windows/system_error.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform::windows {

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, but governs the last component only: links
// higher up in `path` are still followed. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open
// a directory. A link is opened successfully here, so the caller has to ask kindOf to refuse it.
Result<UniqueHandle> openNoFollow(const std::wstring& path, DWORD access, DWORD extraShare) {
    UniqueHandle handle(
        CreateFileW(path.c_str(), access | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | extraShare, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle)
        return fail(lastError("open " + toUtf8(path)));
    return handle;
}

Result<EntryKind> kindOf(HANDLE handle, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return fail(lastError("stat " + toUtf8(path)));
    EntryKind kind;
    kind.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    kind.links = info.nNumberOfLinks;
    // A handle opened through a link describes the target, so the path is asked as well: either
    // answer sets `link`, while `handleIsLink` tells that the handle is on the link itself. A path
    // that can't be queried adds nothing.
    const bool handleLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const DWORD byPath = GetFileAttributesW(path.c_str());
    const bool pathLink =
        byPath != INVALID_FILE_ATTRIBUTES && (byPath & FILE_ATTRIBUTE_REPARSE_POINT);
    kind.link = handleLink || pathLink;
    kind.handleIsLink = handleLink;
    return kind;
}

Status requirePlainFile(HANDLE handle, const std::wstring& path) {
    auto kind = kindOf(handle, path);
    if (!kind)
        return fail(kind.error());
    if (kind->link || kind->directory)
        return fail("open " + toUtf8(path) + ": nao e um arquivo comum");
    // A second hard link means that writing through this name would also change the file seen
    // under another one.
    if (kind->links != 1)
        return fail("open " + toUtf8(path) + ": o arquivo tem mais de um nome");
    return {};
}

// Marks the file for deletion, so the name goes when its handles are closed, not at this call. The
// handle needs DELETE access, and the read-only retry also needs the rights to read and write
// attributes.
Status deleteByHandle(HANDLE handle, std::string_view what) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
        return {};
    // Kept now because the calls below overwrite it; the failure reported is the one of the first
    // attempt.
    const DWORD error = GetLastError();
    FILE_BASIC_INFO basic{};
    if (error == ERROR_ACCESS_DENIED &&
        GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        // Zero attributes mean "leave unchanged" to this call: a file with READONLY alone would
        // come out as 0 and stay read-only, so NORMAL is written instead.
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) &&
            SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                       sizeof disposition)) {
            return {};
        }
    }
    return fail(systemError("remove " + std::string(what), error));
}

// Returns the open handle of the checked folder, so the caller can go on with that same folder.
// For "C:\a\b" it opens "C:\a"; a bare name or a path whose only separator comes first is refused.
Result<UniqueHandle> holdRealParentOf(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos || separator == 0)
        return fail("no directory in " + toUtf8(path));
    // "C:\x": the parent is the root "C:\", which must keep its separator.
    const std::wstring parent =
        path.substr(0, separator + (separator == 2 && path[1] == L':' ? 1 : 0));
    auto dir = openNoFollow(parent, FILE_READ_ATTRIBUTES);
    if (!dir)
        return dir;
    auto kind = kindOf(dir->get(), parent);
    if (!kind)
        return fail(kind.error());
    if (kind->link)
        return fail(toUtf8(parent) + ": a pasta e um link; nada e gravado atraves dele");
    if (!kind->directory)
        return fail(toUtf8(parent) + ": nao e uma pasta");
    return dir;
}

std::vector<ListedEntry> listingOf(HANDLE directory) {
    std::vector<ListedEntry> listed;
    alignas(8) std::byte buffer[16 * 1024];
    // The restart class begins at the first entry even if this handle was listed before; later
    // rounds must use the plain class, or they would read the first batch forever.
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(directory, kind, buffer, sizeof buffer)) {
        kind = FileIdBothDirectoryInfo;
        const std::byte* at = buffer;
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            // The name has no terminator and its length is in bytes, hence the division.
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                listed.push_back({std::move(name), entry->FileAttributes,
                                  static_cast<std::uint64_t>(entry->FileId.QuadPart)});
            }
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
    // The loop ends when a query fails, which is also how the end of the folder is reported; what
    // was gathered so far is returned.
    return listed;
}

std::vector<std::wstring> namesIn(HANDLE directory) {
    std::vector<std::wstring> names;
    for (ListedEntry& entry : listingOf(directory))
        names.push_back(std::move(entry.name));
    return names;
}

UniqueHandle openInside(HANDLE parent, const std::wstring& name, DWORD access, DWORD& error) {
    return openInside(parent, name, InsideRequest{.access = access}, error);
}

UniqueHandle openInside(HANDLE parent, const std::wstring& name, const InsideRequest& request,
                        DWORD& error) {
    using NtCreateFile = LONG NTAPI(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                    PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    using RtlNtStatusToDosError = ULONG NTAPI(LONG);
    static const auto create = systemFunction<NtCreateFile>(L"ntdll.dll", "NtCreateFile");
    static const auto toWin32 =
        systemFunction<RtlNtStatusToDosError>(L"ntdll.dll", "RtlNtStatusToDosError");
    // One name: a separator or a dot name would lead elsewhere than an entry of this folder.
    if (!create || !toWin32 || name.empty() || name == L"." || name == L".." ||
        name.find_first_of(L"\\/") != std::wstring::npos ||
        name.size() * sizeof(wchar_t) > 0xFFFE) {
        error = ERROR_INVALID_NAME;
        return UniqueHandle();
    }
    UNICODE_STRING text{};
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent,
                               request.descriptor);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const LONG status = (*create)(&handle, request.access | SYNCHRONIZE, &attributes, &io, nullptr,
                                  0, request.share, request.disposition,
                                  request.options | FILE_OPEN_REPARSE_POINT |
                                      FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
                                  nullptr, 0);
    error = status >= 0 ? ERROR_SUCCESS : (*toWin32)(status);
    return UniqueHandle(status >= 0 ? handle : nullptr);
}

namespace {

// A second handle on the directory behind `directory`, opened relative to it (an empty name
// names the root itself) with `access`; it asks for no DELETE, so admitting it costs the held
// handle nothing. Empty when it cannot be had.
UniqueHandle reopenDirectory(HANDLE directory, ACCESS_MASK access) {
    using NtCreateFile = LONG NTAPI(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                    PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    static const auto create = systemFunction<NtCreateFile>(L"ntdll.dll", "NtCreateFile");
    if (!create)
        return UniqueHandle();
    UNICODE_STRING empty{};
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &empty, 0, directory, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const LONG status =
        (*create)(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                  FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
                  nullptr, 0);
    return UniqueHandle(status >= 0 ? handle : nullptr);
}

}  // namespace

// Flushed through a second handle with the right to add files, which a flush asks for: NTFS then
// forces its log past every change made so far. Without it, the log reaches the disk when the
// system gets to it, seconds later, and a record written and flushed in the registry meanwhile
// could outlive a power cut that the change does not.
Status flushFolder(HANDLE directory) {
    const UniqueHandle folder = reopenDirectory(directory, FILE_ADD_FILE);
    if (!folder)
        return fail(systemError("flush", ERROR_ACCESS_DENIED));
    if (!FlushFileBuffers(folder.get()))
        return fail(lastError("flush"));
    return {};
}

std::optional<ListedEntry> listedEntry(HANDLE directory, const std::wstring& name) {
    // Wine reads a directory once per handle and answers every later listing of that handle
    // from what it read then, so a name looked up after a change needs a fresh one.
    const UniqueHandle fresh = reopenDirectory(directory, FILE_LIST_DIRECTORY);
    for (ListedEntry& entry : listingOf(fresh ? fresh.get() : directory)) {
        if (CompareStringOrdinal(entry.name.c_str(), static_cast<int>(entry.name.size()),
                                 name.c_str(), static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
            return std::move(entry);
        }
    }
    return std::nullopt;
}

Status renameByHandle(HANDLE handle, HANDLE root, const std::wstring& name, std::string_view what,
                      IfTaken ifTaken) {
    // A full path goes to the file system as it is: an NT path ("\??\C:\...") is what
    // NtSetInformationFile takes on every version. A name under `root` stays relative, and goes
    // to NtSetInformationFile itself: Wine's SetFileInformationByHandle makes any name a full path
    // first, which it then refuses beside a root as an invalid parameter.
    std::wstring target = name;
    if (root) {
        if (target.empty() || target == L"." || target == L".." ||
            target.find_first_of(L"\\/") != std::wstring::npos) {
            return fail(systemError("move " + std::string(what), ERROR_INVALID_NAME));
        }
    } else {
        // The Win32 layer would take "/" for "\\" and fold "." and ".."; the NT layer does not.
        if (!target.starts_with(L"\\\\?\\")) {
            const DWORD size = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
            std::wstring full(size, L'\0');
            const DWORD length = GetFullPathNameW(target.c_str(), size, full.data(), nullptr);
            if (length == 0 || length >= size)
                return fail(lastError("move " + std::string(what)));
            full.resize(length);
            target = std::move(full);
        } else {
            target = target.substr(4);
        }
        target = L"\\??\\" + target;
    }
    const std::size_t bytes = target.size() * sizeof(wchar_t);
    const std::size_t size = sizeof(FILE_RENAME_INFO) + bytes;
    auto buffer = std::make_unique<std::byte[]>(size);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
    info->ReplaceIfExists = ifTaken == IfTaken::kReplace;
    info->RootDirectory = root;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, target.data(), bytes);
    using NtSetInformationFile = LONG NTAPI(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
    using RtlNtStatusToDosError = ULONG NTAPI(LONG);
    static const auto set =
        systemFunction<NtSetInformationFile>(L"ntdll.dll", "NtSetInformationFile");
    static const auto toWin32 =
        systemFunction<RtlNtStatusToDosError>(L"ntdll.dll", "RtlNtStatusToDosError");
    if (!set || !toWin32)
        return fail(systemError("move " + std::string(what), ERROR_PROC_NOT_FOUND));
    constexpr ULONG kFileRenameInformation = 10;
    IO_STATUS_BLOCK io{};
    if (const LONG status =
            (*set)(handle, &io, info, static_cast<ULONG>(size), kFileRenameInformation);
        status < 0) {
        return fail(systemError("move " + std::string(what), (*toWin32)(status)));
    }
    // Durable before the caller writes the record that counts on it. The rename has happened
    // whatever the flush answers, so its outcome is not the rename's: a folder the system cannot
    // flush is written back as the system does anyway.
    if (root)
        (void)flushFolder(root);
    return {};
}

}  // namespace quelvar::platform::windows
