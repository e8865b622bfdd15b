// The entries of a held directory: each opened relative to the directory's handle (NtCreateFile
// with it as the root), judged against the directory's own listing, and never reached by a path.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "platform/system.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/no_follow.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"
#include "platform/windows/write_whole.hpp"

namespace quelvar::platform {

using windows::lastError;
using windows::toWide;
using windows::UniqueHandle;

using windows::kReparse;

namespace {

std::uint64_t indexOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// The opened entry is the plain file the listing showed: no link (which Wine would have opened by
// following it), no folder, one name, the listed file index.
Status requireListedPlainFile(HANDLE file, const windows::ListedEntry& listed,
                              const std::string& shown) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info))
        return fail(lastError("stat " + shown));
    if ((info.dwFileAttributes & (kReparse | FILE_ATTRIBUTE_DIRECTORY)) ||
        (listed.attributes & (kReparse | FILE_ATTRIBUTE_DIRECTORY)))
        return fail("open " + shown + ": nao e um arquivo comum");
    if (info.nNumberOfLinks != 1)
        return fail("open " + shown + ": o arquivo tem mais de um nome");
    if (listed.id != 0 && indexOf(info) != listed.id)
        return fail(shown + ": nao e a entrada que a listagem mostrou");
    return {};
}

}  // namespace

EntryType HeldDirectory::entryType(const std::string& name) const {
    if (handle_ == -1)
        return EntryType::missing;
    const auto listed = windows::listedEntry(windows::fromStored(handle_), toWide(name));
    if (!listed)
        return EntryType::missing;
    if (listed->attributes & kReparse)
        return EntryType::link;
    return (listed->attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::directory
                                                           : EntryType::other;
}

namespace {

bool sameName(const std::string& listed, const std::wstring& wanted) {
    const std::wstring wide = toWide(listed);
    return CompareStringOrdinal(wide.c_str(), static_cast<int>(wide.size()), wanted.c_str(),
                                static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::vector<TreeLeftover> HeldDirectory::removeEntry(const std::string& name) const {
    const std::wstring wide = toWide(name);
    return removeEntriesWhere([&](const EntrySeen& seen) { return sameName(seen.name, wide); },
                              [](const std::string&) {});
}

Status HeldDirectory::removeFile(const std::string& name) const {
    const std::wstring wide = toWide(name);
    bool folder = false;
    // Judged on the listing, and the entry opened is checked against it: a folder put at the
    // name after the listing is not what was listed, and stays.
    const auto left = removeEntriesWhere(
        [&](const EntrySeen& seen) {
            if (!sameName(seen.name, wide))
                return false;
            folder = seen.type == EntryType::directory;
            return !folder;
        },
        [](const std::string&) {});
    if (folder)
        return fail(childPath(path_, name) + ": e uma pasta; fica no lugar");
    if (!left.empty())
        return fail(left.front().why);
    return {};
}

Result<std::string> HeldDirectory::readFile(const std::string& name, std::size_t limit) const {
    const std::string shown = childPath(path_, name);
    if (handle_ == -1)
        return fail("read " + shown + ": pasta nao aberta");
    const auto listed = windows::listedEntry(windows::fromStored(handle_), toWide(name));
    if (!listed)
        return fail(windows::systemError("open " + shown, ERROR_FILE_NOT_FOUND));
    DWORD error = ERROR_SUCCESS;
    const UniqueHandle file = windows::openInside(
        windows::fromStored(handle_), listed->name,
        windows::InsideRequest{.access = GENERIC_READ, .options = FILE_NON_DIRECTORY_FILE}, error);
    if (!file)
        return fail(windows::systemError("open " + shown, error));
    if (auto plain = requireListedPlainFile(file.get(), *listed, shown); !plain)
        return fail(plain.error());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        return fail(lastError("stat " + shown));
    if (static_cast<std::uint64_t>(size.QuadPart) > limit)
        return fail("read " + shown + ": maior que " + std::to_string(limit) + " bytes");
    std::string content;
    std::array<char, 65536> buffer{};
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            return fail(lastError("read " + shown));
        if (n == 0)
            break;
        if (n > limit - content.size())
            return fail("read " + shown + ": maior que " + std::to_string(limit) + " bytes");
        content.append(buffer.data(), n);
    }
    return content;
}

Result<std::uint64_t> HeldDirectory::fileSize(const std::string& name) const {
    const std::string shown = childPath(path_, name);
    if (handle_ == -1)
        return fail("stat " + shown + ": pasta nao aberta");
    const auto listed = windows::listedEntry(windows::fromStored(handle_), toWide(name));
    if (!listed)
        return fail(windows::systemError("stat " + shown, ERROR_FILE_NOT_FOUND));
    // Attributes alone: sharing is not consulted for them, so a program running from the file
    // (or one holding it for writing) neither fails this nor is disturbed by it.
    DWORD error = ERROR_SUCCESS;
    const UniqueHandle file = windows::openInside(
        windows::fromStored(handle_), listed->name,
        windows::InsideRequest{.access = FILE_READ_ATTRIBUTES,
                               .options = FILE_NON_DIRECTORY_FILE,
                               .share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
        error);
    if (!file)
        return fail(windows::systemError("stat " + shown, error));
    if (auto plain = requireListedPlainFile(file.get(), *listed, shown); !plain)
        return fail(plain.error());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        return fail(lastError("stat " + shown));
    return static_cast<std::uint64_t>(size.QuadPart);
}

Status HeldDirectory::writeFile(const std::string& name, std::string_view bytes,
                                const std::string& accessList) const {
    const std::string shown = childPath(path_, name);
    if (handle_ == -1)
        return fail("write " + shown + ": pasta nao aberta");
    // Given in the call that makes the file: nobody can open it before it has its list.
    windows::LocalPtr<void> descriptor;
    if (!accessList.empty()) {
        auto made = windows::securityDescriptorFrom(accessList);
        if (!made)
            return fail(made.error());
        descriptor = std::move(*made);
    }
    // A name beside the target that nobody can foresee (users may create files in the folders
    // this program writes to), made new (FILE_CREATE never opens what stands), shared with
    // nobody while it is written, and renamed through this same handle.
    UniqueHandle file;
    std::string temporary;
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 4 && !file && error == ERROR_FILE_EXISTS; ++attempt) {
        std::array<unsigned char, 8> random{};
        if (auto filled = fillRandom(random); !filled)
            return fail(filled.error());
        static constexpr char kHex[] = "0123456789abcdef";
        temporary = name + ".tmp-";
        for (const unsigned char b : random) {
            temporary += kHex[b >> 4];
            temporary += kHex[b & 0xF];
        }
        file = windows::openInside(windows::fromStored(handle_), toWide(temporary),
                                   windows::InsideRequest{.access = GENERIC_WRITE | DELETE,
                                                          .disposition = FILE_CREATE,
                                                          .options = FILE_NON_DIRECTORY_FILE,
                                                          .share = 0,
                                                          .descriptor = descriptor.get()},
                                   error);
    }
    if (!file)
        return fail(windows::systemError("create " + childPath(path_, temporary), error));
    Status done = windows::writeAllAndFlush(file.get(), bytes, shown);
    if (done) {
        // Relative to the held folder, never by its path.
        done = windows::renameByHandle(file.get(), windows::fromStored(handle_), toWide(name),
                                       childPath(path_, temporary) + " to " + shown,
                                       windows::IfTaken::kReplace);
    }
    if (!done)
        (void)windows::deleteByHandle(file.get(), temporary);
    return done;
}

Status HeldDirectory::flushFile(const std::string& name) const {
    const std::string shown = childPath(path_, name);
    if (handle_ == -1)
        return fail("flush " + shown + ": pasta nao aberta");
    const auto listed = windows::listedEntry(windows::fromStored(handle_), toWide(name));
    if (!listed)
        return fail(windows::systemError("open " + shown + " to flush it", ERROR_FILE_NOT_FOUND));
    // Others may read meanwhile but not write: a writer still holding the file (a transfer that
    // outlived its setup, say) makes the open fail with a sharing violation, rather than the
    // flush succeeding on data that is still changing.
    DWORD error = ERROR_SUCCESS;
    const UniqueHandle file =
        windows::openInside(windows::fromStored(handle_), listed->name,
                            windows::InsideRequest{.access = GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                                   .options = FILE_NON_DIRECTORY_FILE,
                                                   .share = FILE_SHARE_READ},
                            error);
    if (!file)
        return fail(windows::systemError("open " + shown + " to flush it", error));
    if (auto plain = requireListedPlainFile(file.get(), *listed, shown); !plain)
        return fail(plain.error());
    if (!FlushFileBuffers(file.get()))
        return fail(lastError("flush " + shown));
    return {};
}

Status HeldDirectory::appendToFile(const std::string& name, std::string_view bytes) const {
    const std::string shown = childPath(path_, name);
    if (handle_ == -1)
        return fail("open " + shown + ": pasta nao aberta");
    const std::wstring wide = toWide(name);
    UniqueHandle file;
    DWORD error = ERROR_SUCCESS;
    // Two rounds: a file made by someone else between the listing and the creation is then
    // opened as one that stands, and judged like one.
    for (int attempt = 0; attempt < 2 && !file; ++attempt) {
        const auto listed = windows::listedEntry(windows::fromStored(handle_), wide);
        if (!listed) {
            file = windows::openInside(windows::fromStored(handle_), wide,
                                       windows::InsideRequest{.access = FILE_APPEND_DATA,
                                                              .disposition = FILE_CREATE,
                                                              .options = FILE_NON_DIRECTORY_FILE},
                                       error);
            if (!file && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                return fail(windows::systemError("create " + shown, error));
            continue;
        }
        if (listed->attributes & (kReparse | FILE_ATTRIBUTE_DIRECTORY))
            return fail("open " + shown + ": nao e um arquivo comum");
        file = windows::openInside(
            windows::fromStored(handle_), listed->name,
            windows::InsideRequest{.access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                   .options = FILE_NON_DIRECTORY_FILE},
            error);
        if (!file)
            return fail(windows::systemError("open " + shown, error));
        if (auto plain = requireListedPlainFile(file.get(), *listed, shown); !plain)
            return fail(plain.error());
    }
    if (!file)
        return fail(windows::systemError("open " + shown, error));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        return fail(lastError("write " + shown));
    }
    return {};
}

}  // namespace quelvar::platform
