// The native stand-in for directories held by handle. Linux has no sharing modes: this stand-in
// keeps its own table of the directories this process holds and refuses what Windows would
// refuse while they are held (renaming, deleting or holding for a move a directory that is held,
// holding one that is held for a move), so that the logic above it meets a folder in use here
// too. A process working in a folder (its working directory) is not seen: only Windows has that.
// A program running from a folder is: Windows refuses to rename the folder of a running image.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "platform/linux/access_memory.hpp"
#include "platform/linux/folder_chain.hpp"
#include "platform/linux/mutation_journal.hpp"
#include "platform/linux/process_images.hpp"
#include "platform/linux/system_error.hpp"
#include "platform/placement.hpp"

namespace quelvar::platform {
namespace {

using FileKey = std::pair<dev_t, ino_t>;

struct Holding {
    FileKey key;
    bool forMove = false;
    std::string path;
};

std::mutex heldMu;
std::map<int, Holding>& holdings() {
    static std::map<int, Holding> table;
    return table;
}

bool heldLocked(const FileKey& key, bool forMoveOnly) {
    for (const auto& [fd, holding] : holdings()) {
        if (holding.key == key && (!forMoveOnly || holding.forMove))
            return true;
    }
    return false;
}

Error inUse(const std::string& path) {
    return Error("open " + path + ": em uso por outro processo (pasta aberta sem partilha)");
}

// Whether another process runs a program whose file is inside `dir`: Windows does not rename a
// folder while an image in it runs, and neither does this stand-in.
bool aProgramRunsFromInside(const std::string& dir) {
    char real[PATH_MAX];
    if (::realpath(dir.c_str(), real) == nullptr)
        return false;
    const std::string prefix = std::string(real) + "/";
    for (const ProcessImage& process : otherProcessImages()) {
        if (process.image.starts_with(prefix))
            return true;
    }
    return false;
}

}  // namespace

bool isDirectoryHeld(dev_t device, ino_t inode) {
    const std::lock_guard lock(heldMu);
    return heldLocked({device, inode}, false);
}

namespace {

// Notes the directory behind `fd` as held, refusing what Windows' sharing would refuse; the
// caller owns the descriptor either way.
Status noteHold(int fd, const std::string& path, HeldDirectory::Purpose purpose) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(systemError("stat", path, errno));
    if (!S_ISDIR(st.st_mode))
        return fail(path + ": nao e uma pasta");
    const FileKey key{st.st_dev, st.st_ino};
    const bool forMove = purpose == HeldDirectory::Purpose::forMove;
    const std::lock_guard lock(heldMu);
    // As on Windows: a move needs DELETE, which nobody holding it admits; and a holder with
    // DELETE admits nobody else.
    if (heldLocked(key, !forMove))
        return fail(inUse(path));
    holdings()[fd] = Holding{key, forMove, path};
    return {};
}

}  // namespace

Result<HeldDirectory> HeldDirectory::open(const std::string& path, Purpose purpose) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return fail(systemError("open", path, errno));
    if (S_ISLNK(st.st_mode))
        return fail(path + ": um link ocupa o lugar da pasta");
    if (!S_ISDIR(st.st_mode))
        return fail(path + ": nao e uma pasta");
    if (native::beforeOpen(path) != 0)
        return fail(systemError("open", path, errno));
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(systemError("open", path, errno));
    HeldDirectory held;
    held.path_ = path;
    held.handle_ = fd;
    if (auto noted = noteHold(fd, path, purpose); !noted)
        return fail(noted.error());
    return held;
}

Result<HeldDirectory> HeldDirectory::openRoot(const std::string& path) {
    // A folder of the system's own (C:\, C:\ProgramData on Windows), where only administrators
    // make or rename folders: made by its path when it is missing, which only a test's folders
    // ever are.
    if (entryTypeAt(path) == EntryType::missing) {
        if (native::beforeMutation(native::Mutation::makeDirectory, path) != 0)
            return fail(systemError("mkdir", path, errno));
        if (auto made = native::makeFolderChain(path); !made)
            return fail(made.error());
    }
    return open(path, Purpose::forList);
}

Result<HeldDirectory> HeldDirectory::openChild(const std::string& name, Purpose purpose) const {
    const std::string path = childPath(path_, name);
    if (handle_ < 0)
        return fail("open " + path + ": pasta nao aberta");
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return fail("open " + path + ": nome invalido");
    struct stat st {};
    if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(systemError("open", path, errno));
    if (S_ISLNK(st.st_mode))
        return fail(path + ": um link ocupa o lugar da pasta");
    if (native::beforeOpen(path) != 0)
        return fail(systemError("open", path, errno));
    const int fd = ::openat(static_cast<int>(handle_), name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(systemError("open", path, errno == ENOTDIR ? ENOTDIR : errno));
    HeldDirectory held;
    held.path_ = path;
    held.handle_ = fd;
    if (auto noted = noteHold(fd, path, purpose); !noted)
        return fail(noted.error());
    return held;
}

Result<HeldDirectory> HeldDirectory::makeChild(const std::string& name,
                                               const std::string& accessList) const {
    const std::string path = childPath(path_, name);
    if (handle_ < 0)
        return fail("mkdir " + path + ": pasta nao aberta");
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return fail("mkdir " + path + ": nome invalido");
    // Made with its list, as the Windows layer makes it: one call.
    if (native::beforeMutation(native::Mutation::makeDirectory, path) != 0 ||
        ::mkdirat(static_cast<int>(handle_), name.c_str(), 0755) != 0)
        return fail(systemError("mkdir", path, errno));
    struct stat st {};
    if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        rememberAccessList(st.st_dev, st.st_ino, accessList);
    return openChild(name, Purpose::forList);
}

void HeldDirectory::close() {
    if (handle_ >= 0) {
        {
            const std::lock_guard lock(heldMu);
            holdings().erase(static_cast<int>(handle_));
        }
        ::close(static_cast<int>(handle_));
    }
    handle_ = -1;
}

Result<FileIdentity> HeldDirectory::identity() const {
    struct statx sx {};
    if (handle_ < 0 ||
        ::statx(static_cast<int>(handle_), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) {
        return fail(systemError("stat", path_, handle_ < 0 ? EBADF : errno));
    }
    // An inode number comes back for the next file once its file is gone; with the birth time
    // the pair does not (NTFS puts a reuse count into its file index for the same reason).
    std::uint64_t volume = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
    if (sx.stx_mask & STATX_BTIME) {
        volume ^= (static_cast<std::uint64_t>(sx.stx_btime.tv_sec) << 20) ^
                  static_cast<std::uint64_t>(sx.stx_btime.tv_nsec);
    }
    return FileIdentity{volume, sx.stx_ino};
}

bool HeldDirectory::carries(const std::string& accessList) const {
    struct stat st {};
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0)
        return false;
    return rememberedAccessList(st.st_dev, st.st_ino) == accessList;
}

Status HeldDirectory::applyAccess(const std::string& accessList) {
    struct stat st {};
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0)
        return fail(systemError("stat", path_, handle_ < 0 ? EBADF : errno));
    if (native::beforeMutation(native::Mutation::setAccessList, path_) != 0)
        return fail(systemError("set access of", path_, errno));
    rememberAccessList(st.st_dev, st.st_ino, accessList);
    return {};
}

Status HeldDirectory::moveTo(const HeldDirectory& folder, const std::string& name) {
    const std::string destination = childPath(folder.path_, name);
    if (handle_ < 0 || folder.handle_ < 0)
        return fail("move " + path_ + ": pasta nao aberta");
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return fail("move " + path_ + " to " + destination + ": nome invalido");
    if (aProgramRunsFromInside(path_))
        return fail("move " + path_ + ": um programa desta pasta esta em execucao");
    // Neither does NTFS rename a folder while a folder inside it is held open.
    {
        const std::lock_guard lock(heldMu);
        for (const auto& [fd, holding] : holdings()) {
            if (holding.path.starts_with(path_ + "/"))
                return fail(inUse(path_));
        }
    }
    // Linux renames names, not descriptors: the source is its path, proven to be the held folder
    // itself; the destination is relative to the held folder, as on Windows.
    struct stat held {
    }, named{};
    if (::fstat(static_cast<int>(handle_), &held) != 0 || ::lstat(path_.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        return fail("move " + path_ + ": nao e a pasta segurada");
    }
    if (native::beforeMutation(native::Mutation::rename, path_, destination,
                               native::Durability::flushed) != 0 ||
        ::renameat2(AT_FDCWD, path_.c_str(), static_cast<int>(folder.handle_), name.c_str(),
                    RENAME_NOREPLACE) != 0) {
        return fail(systemError("move " + path_ + " to", destination, errno));
    }
    // On the disk before a record counts on it, as the Windows layer has it.
    (void)native::syncToDisk(static_cast<int>(folder.handle_));
    path_ = destination;
    {
        const std::lock_guard lock(heldMu);
        if (const auto found = holdings().find(static_cast<int>(handle_));
            found != holdings().end()) {
            found->second.path = destination;
        }
    }
    return {};
}

Result<std::vector<std::string>> HeldDirectory::entries() const {
    if (handle_ < 0)
        return fail("list " + path_ + ": pasta nao aberta");
    const int fd = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(systemError("list", path_, errno));
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return fail(systemError("list", path_, error));
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

Status HeldDirectory::moveEntryInto(const std::string& name,
                                    const HeldDirectory& destination) const {
    const std::string from = childPath(path_, name);
    if (handle_ < 0 || destination.handle_ < 0)
        return fail("move " + from + ": pasta nao aberta");
    struct stat st {};
    if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(systemError("open", from, errno));
    if (S_ISLNK(st.st_mode))
        return fail(from + ": e um link; fica onde esta");
    if (S_ISDIR(st.st_mode) && isDirectoryHeld(st.st_dev, st.st_ino))
        return fail(inUse(from));
    if (native::beforeMutation(native::Mutation::rename, from, childPath(destination.path_, name),
                               native::Durability::flushed) != 0 ||
        ::renameat2(static_cast<int>(handle_), name.c_str(), static_cast<int>(destination.handle_),
                    name.c_str(), RENAME_NOREPLACE) != 0) {
        return fail(systemError("move " + from + " to", destination.path_, errno));
    }
    (void)native::syncToDisk(static_cast<int>(destination.handle_));
    return {};
}

Status HeldDirectory::flush() const {
    if (handle_ < 0)
        return fail("flush " + path_ + ": pasta nao aberta");
    if (native::beforeMutation(native::Mutation::flushFile, path_, {},
                               native::Durability::flushed) != 0 ||
        native::syncToDisk(static_cast<int>(handle_)) != 0)
        return fail(systemError("flush", path_, errno));
    return {};
}

Status HeldDirectory::removeEmpty() {
    if (handle_ < 0)
        return fail("remove " + path_ + ": pasta nao aberta");
    // The journal keeps which folder went, for a replay that must tell it by its identity.
    const auto gone = identity();
    const std::string named =
        gone ? std::to_string(gone->volume) + ":" + std::to_string(gone->index) : std::string();
    if (native::beforeMutation(native::Mutation::removeDirectory, path_, named) != 0 ||
        ::rmdir(path_.c_str()) != 0)
        return fail(systemError("remove", path_, errno));
    close();
    return {};
}

EntryType entryTypeAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return EntryType::missing;
    if (S_ISLNK(st.st_mode))
        return EntryType::link;
    return S_ISDIR(st.st_mode) ? EntryType::directory : EntryType::other;
}

}  // namespace quelvar::platform
