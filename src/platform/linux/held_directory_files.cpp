// The native stand-in for the entries of a held directory: each reached with the *at calls from
// the directory's descriptor, never by a path, as the Windows build reaches them from its handle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/files.hpp"
#include "platform/linux/access_memory.hpp"
#include "platform/linux/mutation_journal.hpp"
#include "platform/linux/system_error.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/placement.hpp"
#include "platform/system.hpp"

namespace quelvar::platform {
namespace {

using Descriptor = native::UniqueFd;

// A bare name keeps the *at calls inside the held directory: with "a/b" or ".." they would walk to
// another folder. Only the exact names "." and ".." are refused, so "..data" passes.
bool isOneName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A plain file with one name, judged through its own descriptor.
bool isPlainFile(int fd) {
    struct stat st {};
    // A second hard link would let the same content be reached and changed under another name,
    // hence the link count of exactly 1. A failed fstat counts as not plain.
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Passes the gate once for the whole content, however many write calls follow, so one file's
// content is one numbered change. Empty content still takes a number and succeeds without a write.
Status writeAll(int fd, std::string_view bytes, const std::string& shown) {
    if (native::beforeMutation(native::Mutation::writeFile, shown) != 0)
        return fail(systemError("write", shown, errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        // The system may take fewer bytes than asked: if 60 of 100 go through, the next turn
        // starts at offset 60 with 40 left.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero with bytes still left ends the loop too, which would otherwise spin without
        // progress.
        if (n <= 0)
            return fail(systemError("write", shown, errno));
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

// Any failure to look the entry up reads as missing, as do an unopened directory and a name that
// is not a single component; callers get no reason.
EntryType HeldDirectory::entryType(const std::string& name) const {
    struct stat st {};
    if (handle_ < 0 || !isOneName(name) ||
        ::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryType::missing;
    }
    // Reachable because the lookup does not follow links: a link to a folder is reported as a
    // link, not as the folder behind it.
    if (S_ISLNK(st.st_mode))
        return EntryType::link;
    return S_ISDIR(st.st_mode) ? EntryType::directory : EntryType::other;
}

Status HeldDirectory::flushFile(const std::string& name) const {
    const std::string shown = childPath(path_, name);
    if (handle_ < 0)
        return fail("flush " + shown + ": pasta nao aberta");
    if (!isOneName(name))
        return fail("flush " + shown + ": nome invalido");
    // Read-only access is enough for fsync. O_NOFOLLOW makes the open fail when the name is a
    // symbolic link.
    const Descriptor fd(
        ::openat(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(systemError("open " + shown + " to flush it", errno));
    // Judged on the open descriptor, so the file checked is the file flushed even if the name is
    // given to another file meanwhile.
    if (!isPlainFile(fd.get()))
        return fail("flush " + shown + ": nao e um arquivo comum");
    if (native::beforeMutation(native::Mutation::flushFile, shown, {},
                               native::Durability::flushed) != 0 ||
        native::syncToDisk(fd.get()) != 0)
        return fail(systemError("fsync", shown, errno));
    return {};
}

// The predicate matches by exact name, so the walk over the entries touches this one alone. Unlike
// removeFile, it accepts a folder as well.
std::vector<TreeLeftover> HeldDirectory::removeEntry(const std::string& name) const {
    if (!isOneName(name))
        return {{childPath(path_, name), Error("remove " + name + ": nome invalido")}};
    return removeEntriesWhere([&](const EntrySeen& seen) { return seen.name == name; },
                              [](const std::string&) {});
}

// The type is judged inside the walk's predicate, which declines a folder and records that through
// the captured flag. If no entry has the name, the predicate declines them all, and the result is
// success unless the walk itself reports something left.
Status HeldDirectory::removeFile(const std::string& name) const {
    bool folder = false;
    const auto left = removeEntriesWhere(
        [&](const EntrySeen& seen) {
            if (seen.name != name)
                return false;
            folder = seen.type == EntryType::directory;
            return !folder;
        },
        [](const std::string&) {});
    // Checked before the leftovers: a declined folder was never tried, so the walk's list cannot
    // be relied on to mention it.
    if (folder)
        return fail(childPath(path_, name) + ": e uma pasta; fica no lugar");
    if (!left.empty())
        return fail(left.front().why);
    return {};
}

// The limit is inclusive: a file of exactly that many bytes is returned. Content over it is
// refused whole, never cut short.
Result<std::string> HeldDirectory::readFile(const std::string& name, std::size_t limit) const {
    const std::string shown = childPath(path_, name);
    if (handle_ < 0 || !isOneName(name))
        return fail("read " + shown + ": nome invalido ou pasta nao aberta");
    const Descriptor fd(
        ::openat(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(systemError("open", shown, errno));
    struct stat st {};
    if (!isPlainFile(fd.get()) || ::fstat(fd.get(), &st) != 0)
        return fail("read " + shown + ": nao e um arquivo comum de um so nome");
    // Turns away a file already too large before reading any of it; the loop checks again because
    // the file can grow after this.
    if (static_cast<std::size_t>(st.st_size) > limit)
        return fail("read " + shown + ": maior que " + std::to_string(limit) + " bytes");
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(systemError("read", shown, errno));
        if (n == 0)
            break;
        // Written as a subtraction so that it cannot overflow; the content never exceeds the
        // limit, so it cannot wrap below zero either. With a limit of 100000 and 65536 bytes held,
        // 34464 more are allowed and a read of 40000 is refused.
        if (static_cast<std::size_t>(n) > limit - content.size())
            return fail("read " + shown + ": maior que " + std::to_string(limit) + " bytes");
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

// Asks by name without opening, so read permission on the file is not needed. The plain-file test
// is repeated here because isPlainFile needs a descriptor.
Result<std::uint64_t> HeldDirectory::fileSize(const std::string& name) const {
    const std::string shown = childPath(path_, name);
    if (handle_ < 0 || !isOneName(name))
        return fail("stat " + shown + ": nome invalido ou pasta nao aberta");
    struct stat st {};
    if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(systemError("stat", shown, errno));
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        return fail("stat " + shown + ": nao e um arquivo comum de um so nome");
    return static_cast<std::uint64_t>(st.st_size);
}

// The content goes to a temporary in the same directory, is flushed, and is then renamed over the
// name. Until the rename, an existing file under that name keeps its old content.
Status HeldDirectory::writeFile(const std::string& name, std::string_view bytes,
                                const std::string& accessList) const {
    const std::string shown = childPath(path_, name);
    if (handle_ < 0 || !isOneName(name))
        return fail("write " + shown + ": nome invalido ou pasta nao aberta");
    const int dir = static_cast<int>(handle_);
    // Named like the Windows layer's temporary files, which a later run recognises and sweeps.
    std::string temporary;
    int raw = -1;
    // Only a name already taken leads to another try with fresh random bytes; any other error
    // returns at once.
    for (int attempt = 0; attempt < 4 && raw < 0; ++attempt) {
        std::array<unsigned char, 8> random{};
        if (auto filled = fillRandom(random); !filled)
            return fail(filled.error());
        static constexpr char kHex[] = "0123456789abcdef";
        temporary = name + ".tmp-";
        for (const unsigned char b : random) {
            // High half first, so byte 0x3f adds "3f"; eight bytes give sixteen digits after
            // ".tmp-".
            temporary += kHex[b >> 4];
            temporary += kHex[b & 0xF];
        }
        // A refusal by the gate becomes -1 with errno set, just like a failed openat, so the check
        // below handles both. Each attempt takes its own number.
        raw = native::beforeMutation(native::Mutation::createFile, childPath(path_, temporary)) != 0
                  ? -1
                  : ::openat(dir, temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (raw < 0 && errno != EEXIST)
            return fail(systemError("create temporary for", shown, errno));
    }
    if (raw < 0)
        return fail(systemError("create temporary for", shown, EEXIST));
    {
        // This block closes off the descriptor's lifetime before the rename.
        const Descriptor fd(raw);
        if (struct stat st{}; ::fstat(fd.get(), &st) == 0) {
            // Inode numbers are reused, so a list remembered for a deleted file could otherwise
            // pass to this new one. The rename keeps the inode, so what is remembered here still
            // holds under the final name.
            forgetAccessList(st.st_dev, st.st_ino);
            if (!accessList.empty())
                rememberAccessList(st.st_dev, st.st_ino, accessList);
        }
        Status written = writeAll(fd.get(), bytes, shown);
        // Flushed only after a complete write, and before the rename, so that a crash cannot leave
        // the final name on content that never reached the disk.
        if (written &&
            (native::beforeMutation(native::Mutation::flushFile, childPath(path_, temporary), {},
                                    native::Durability::flushed) != 0 ||
             native::syncToDisk(fd.get()) != 0))
            written = fail(systemError("flush", shown, errno));
        if (!written) {
            // The clean-up is a change as well and passes the gate; if refused there, the
            // temporary stays. The error to return is already built, so a changed errno does no
            // harm.
            if (native::beforeMutation(native::Mutation::removeFile, childPath(path_, temporary)) ==
                0)
                ::unlinkat(dir, temporary.c_str(), 0);
            return written;
        }
    }
    if (native::beforeMutation(native::Mutation::rename, childPath(path_, temporary), shown,
                               native::Durability::flushed) != 0 ||
        ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
        // Saved first, because the gate and unlinkat below may overwrite errno.
        const int error = errno;
        if (native::beforeMutation(native::Mutation::removeFile, childPath(path_, temporary)) == 0)
            ::unlinkat(dir, temporary.c_str(), 0);
        return fail(systemError("rename to", shown, error));
    }
    (void)native::syncToDisk(dir);
    // The new content is already under its name, so the result of the folder's sync does not alter
    // the answer.
    return {};
}

// Adds to the named file in place, with no temporary and no flush. The create-file gate is passed
// on each call, even when the file exists, so a successful append takes two numbers.
Status HeldDirectory::appendToFile(const std::string& name, std::string_view bytes) const {
    const std::string shown = childPath(path_, name);
    if (handle_ < 0 || !isOneName(name))
        return fail("open " + shown + ": nome invalido ou pasta nao aberta");
    const Descriptor fd(native::beforeMutation(native::Mutation::createFile, shown) != 0
                            ? -1
                            : ::openat(static_cast<int>(handle_), name.c_str(),
                                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                       0644));
    if (fd.get() < 0)
        return fail(systemError("open", shown, errno));
    // Runs before any byte is written, so an existing file with a second hard link is refused
    // unchanged.
    if (!isPlainFile(fd.get()))
        return fail("open " + shown + ": nao e um arquivo comum de um so nome");
    // A single write, not writeAll's loop: a short count is reported as failure, and the bytes
    // that did go in remain.
    if (native::beforeMutation(native::Mutation::writeFile, shown) != 0 ||
        ::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return fail(systemError("write", shown, errno));
    return {};
}

}  // namespace quelvar::platform
