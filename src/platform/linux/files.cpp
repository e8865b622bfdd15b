/*
 * Splits and joins paths, makes chains of folders, and reads or replaces whole files. Reading and
 * writing take the same first step: the directory is opened, refusing a link in its place, and the
 * file is then opened or renamed relative to that descriptor. A write fills a temporary file
 * beside the target, puts it on the disk and only then gives it the target's name, so a reader
 * finds the old bytes or the new ones, not a mixture. New folders and temporary files first lose
 * any access list remembered under their inode.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/files.hpp"
#include "platform/linux/access_memory.hpp"
#include "platform/linux/folder_chain.hpp"
#include "platform/linux/machine_store.hpp"
#include "platform/linux/mutation_journal.hpp"
#include "platform/linux/system_error.hpp"
#include "platform/linux/unique_fd.hpp"

namespace quelvar::platform {
namespace {

using FileDescriptor = native::UniqueFd;

}  // namespace

namespace native {

Status makeFolderChain(const std::string& path) {
    std::error_code ec;
    // True only when the last folder was made by this call; for one that already stood it is false
    // without an error, and its remembered list is kept.
    const bool created = std::filesystem::create_directories(path, ec);
    if (ec)
        return fail("mkdir " + path + ": " + ec.message());
    // A new directory may have the inode of a deleted one: it has no list of the program's.
    if (struct stat st{}; created && ::lstat(path.c_str(), &st) == 0)
        forgetAccessList(st.st_dev, st.st_ino);
    if (!std::filesystem::is_directory(path, ec))
        return fail("mkdir " + path + ": not a directory");
    return {};
}

}  // namespace native

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives an empty string, which callers must tell
// apart from the root.
std::string parentDirectory(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string leafName(const std::string& path) {
    const std::string parent = parentDirectory(path);
    return parent.empty() ? path : path.substr(std::min(path.size(), parent.size() + 1));
}

// The separator is added only where one is needed: "/" and "x" give "/x", and an empty directory
// leaves "x" relative.
std::string childPath(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// A link counts by itself, even when its target is gone. Any lstat failure, a refused lookup
// included, reads as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// The directory of `path`, opened without following a link in its place: what is created or
// written inside goes where the program checked, never through a link.
int openRealDirectoryOf(const std::string& path, std::string& name) {
    // Unlike parentDirectory, a bare name yields "." here, because the result has to be opened. On
    // failure the return is -1 and errno is left for the caller's message.
    const auto slash = path.find_last_of('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

Result<std::string> readFile(const std::string& path, std::size_t limit) {
    std::string name;
    const FileDescriptor dir(openRealDirectoryOf(path, name));
    if (dir.get() < 0)
        return fail(systemError("open directory of", path, errno));
    const FileDescriptor fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(systemError("open", path, errno));
    struct stat st {};
    // Checked on the open descriptor, so the answer concerns the very file that is read. A second
    // hard link would let the same bytes be changed under another name.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return fail("read " + path + ": nao e um arquivo comum de um so nome");
    if (static_cast<std::size_t>(st.st_size) > limit)
        return fail("read " + path + ": maior que " + std::to_string(limit) + " bytes");
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(systemError("read", path, errno));
        }
        if (n == 0)
            break;
        // The file may grow after fstat, so the limit is checked again for each block. The content
        // never exceeds the limit, so the subtraction cannot wrap: with limit 10 and 8 bytes held,
        // a block of 3 is refused and one of 2 fits.
        if (static_cast<std::size_t>(n) > limit - content.size())
            return fail("read " + path + ": maior que " + std::to_string(limit) + " bytes");
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace quelvar::platform

namespace quelvar::platform {

Status native::writeStoreFile(const std::string& path, std::string_view bytes) {
    std::string name;
    const FileDescriptor dir(openRealDirectoryOf(path, name));
    if (dir.get() < 0)
        return fail(systemError("open directory of", path, errno));
    // Named like the Windows layer's temporary files, which a later run recognises and sweeps.
    std::string temporary = path + ".tmp-XXXXXX";
    // Replaces the X's in place, so the string holds the real name afterwards. The file starts
    // private to its owner, hence the fchmod below.
    const int raw = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (raw < 0)
        return fail(systemError("create temporary for", path, errno));
    {
        const FileDescriptor fd(raw);
        if (struct stat st{}; ::fstat(fd.get(), &st) == 0)
            forgetAccessList(st.st_dev, st.st_ino);
        std::size_t written = 0;
        // One write may take only part of the bytes; the loop resumes at the first one not yet
        // written.
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Kept before unlink, which may overwrite errno.
                const int error = errno;
                ::unlink(temporary.c_str());
                return fail(systemError("write", temporary, error));
            }
            written += static_cast<std::size_t>(n);
        }
        // An ordinary file, readable by everyone, like any file the program writes.
        if (::fchmod(fd.get(), 0644) != 0 || native::syncToDisk(fd.get()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return fail(systemError("flush", temporary, error));
        }
    }
    const std::string temporaryName = temporary.substr(temporary.find_last_of('/') + 1);
    // Both names are relative to the same open directory, and an existing target is replaced in
    // one step.
    if (::renameat(dir.get(), temporaryName.c_str(), dir.get(), name.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail(systemError("rename to", path, error));
    }
    return {};
}

}  // namespace quelvar::platform
