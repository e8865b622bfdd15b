// The native stand-in for trusted folders and protected placement. Linux has no access lists of
// this kind: the lists the program gives are remembered per file (device and inode, so a rename
// keeps them) for the tests to read back, and links are refused or removed as on Windows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "platform/files.hpp"
#include "platform/linux/access_memory.hpp"
#include "platform/linux/explorer_hooks.hpp"
#include "platform/linux/mutation_journal.hpp"
#include "platform/linux/system_error.hpp"
#include "platform/placement.hpp"

namespace quelvar::platform {
namespace {

using FileKey = std::pair<dev_t, ino_t>;

// Guards the map below. accessLists() does not lock by itself, so callers take this first and keep
// it while they use an iterator. It is not recursive: do not call remember() with it held.
std::mutex accessMu;
std::map<FileKey, std::string>& accessLists() {
    static std::map<FileKey, std::string> lists;
    return lists;
}

void remember(const struct stat& st, const std::string& accessList) {
    const std::lock_guard lock(accessMu);
    accessLists()[{st.st_dev, st.st_ino}] = accessList;
}

}  // namespace

void rememberAccessList(dev_t device, ino_t inode, const std::string& accessList) {
    const std::lock_guard lock(accessMu);
    accessLists()[{device, inode}] = accessList;
}

// A file system may give a deleted file's inode number to a new file, which would then inherit the
// old list unless the entry is erased. Erasing an absent key does nothing.
void forgetAccessList(dev_t device, ino_t inode) {
    const std::lock_guard lock(accessMu);
    accessLists().erase({device, inode});
}

// Returns a copy, because the map entry may change once the lock is released.
std::optional<std::string> rememberedAccessList(dev_t device, ino_t inode) {
    const std::lock_guard lock(accessMu);
    const auto found = accessLists().find({device, inode});
    if (found == accessLists().end())
        return std::nullopt;
    return found->second;
}

std::string native::explorer::rememberedAccessLists() {
    const std::lock_guard lock(accessMu);
    std::string saved;
    for (const auto& [key, list] : accessLists()) {
        saved += std::to_string(key.first) + ' ' + std::to_string(key.second) + ' ' + list;
        saved += '\n';
    }
    return saved;
}

std::map<std::pair<dev_t, ino_t>, std::string> native::explorer::readAccessLists(
    const std::string& saved) {
    std::map<std::pair<dev_t, ino_t>, std::string> lists;
    std::istringstream lines(saved);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        dev_t device = 0;
        ino_t inode = 0;
        if (!(fields >> device >> inode))
            continue;
        std::string list;
        fields.get();  // the space before the list
        std::getline(fields, list);
        lists[{device, inode}] = list;
    }
    return lists;
}

void native::explorer::takeUpAccessLists(const std::string& saved) {
    auto lists = readAccessLists(saved);
    const std::lock_guard lock(accessMu);
    accessLists().clear();
    for (auto& [key, list] : lists)
        accessLists()[key] = std::move(list);
}

Result<HeldFile> HeldFile::open(const std::string& path) {
    if (native::beforeOpen(path) != 0)
        return fail(systemError("open", path, errno));
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(systemError("open", path, errno));
    HeldFile held;
    held.path_ = path;
    held.handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(systemError("stat", path, errno));
    if (!S_ISREG(st.st_mode))
        return fail("open " + path + ": not a plain file");
    if (st.st_nlink != 1)
        return fail("open " + path + ": the file has more than one name");
    return held;
}

void HeldFile::close() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    // Resetting to -1 makes a second close harmless and lets applyAccess and moveTo recognise a
    // file that is no longer held.
    handle_ = -1;
}

Status HeldFile::applyAccess(const std::string& accessList) {
    struct stat st {};
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0)
        return fail(systemError("stat", path_, handle_ < 0 ? EBADF : errno));
    if (native::beforeMutation(native::Mutation::setAccessList, path_) != 0)
        return fail(systemError("set access of", path_, errno));
    remember(st, accessList);
    return {};
}

// Fails for each file, so callers on this system must handle the lack of a signer.
Result<std::string> HeldFile::verifiedSigner() const {
    return fail("assinatura de " + path_ + " nao pode ser verificada neste sistema");
}

Status HeldFile::moveTo(const HeldDirectory& folder, const std::string& name) {
    const std::string destination = childPath(folder.path(), name);
    if (handle_ < 0 || folder.handle_ < 0)
        return fail("move " + path_ + ": not held");
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return fail("move " + path_ + " to " + destination + ": nome invalido");
    // Linux renames names, not descriptors: the source is its path, proven to be the held file
    // itself; the destination is relative to the held folder, as on Windows.
    struct stat held {
    }, named{};
    if (::fstat(static_cast<int>(handle_), &held) != 0 || ::lstat(path_.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        return fail("move " + path_ + ": nao e o arquivo segurado");
    }
    if (native::beforeMutation(native::Mutation::rename, path_, destination,
                               native::Durability::flushed) != 0 ||
        ::renameat(AT_FDCWD, path_.c_str(), static_cast<int>(folder.handle_), name.c_str()) != 0)
        return fail(systemError("rename " + path_ + " to", destination, errno));
    (void)native::syncToDisk(static_cast<int>(folder.handle_));
    path_ = destination;
    return {};
}

// An empty result covers both an entry that cannot be inspected and one without a recorded list.
std::optional<std::string> appliedAccessList(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    const std::lock_guard lock(accessMu);
    const auto found = accessLists().find({st.st_dev, st.st_ino});
    if (found == accessLists().end())
        return std::nullopt;
    return found->second;
}

}  // namespace quelvar::platform
