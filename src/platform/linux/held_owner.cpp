// The stand-in's owners and file identities of held files and folders (see owner_standin.hpp).
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/account.hpp"
#include "platform/linux/access_memory.hpp"
#include "platform/linux/owner_standin.hpp"
#include "platform/linux/system_error.hpp"
#include "platform/placement.hpp"

namespace quelvar::platform {
namespace {

std::mutex ownersMu;
std::map<std::pair<dev_t, ino_t>, std::string>& owners() {
    static std::map<std::pair<dev_t, ino_t>, std::string> set;
    return set;
}

Result<std::string> ownerOf(std::intptr_t fd, const std::string& path) {
    struct stat st {};
    if (fd < 0 || ::fstat(static_cast<int>(fd), &st) != 0)
        return fail(systemError("stat", path, fd < 0 ? EBADF : errno));
    // A list the program gave names the owner: its "O:" part, an alias or a SID.
    if (const auto list = rememberedAccessList(st.st_dev, st.st_ino);
        list && list->starts_with("O:")) {
        const std::string owner = list->substr(2, list->find(':', 2) - 3);
        if (owner == "BA")
            return std::string(kAdministratorsSid);
        if (owner == "SY")
            return std::string(kLocalSystemSid);
        return owner;
    }
    const std::lock_guard lock(ownersMu);
    if (const auto it = owners().find({st.st_dev, st.st_ino}); it != owners().end())
        return it->second;
    return std::string(kAdministratorsSid);
}

}  // namespace

namespace native {

void setOwnerOf(const std::string& path, const std::string& sid) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return;
    const std::lock_guard lock(ownersMu);
    owners()[{st.st_dev, st.st_ino}] = sid;
}

}  // namespace native

Result<std::string> HeldDirectory::owner() const {
    return ownerOf(handle_, path_);
}

Result<std::string> HeldFile::owner() const {
    return ownerOf(handle_, path_);
}

Result<FileIdentity> HeldFile::identity() const {
    struct statx sx {};
    if (handle_ < 0 ||
        ::statx(static_cast<int>(handle_), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) {
        return fail(systemError("stat", path_, handle_ < 0 ? EBADF : errno));
    }
    // As a folder's (held_directory.cpp): the birth time keeps a reused inode number apart.
    std::uint64_t volume = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
    if (sx.stx_mask & STATX_BTIME) {
        volume ^= (static_cast<std::uint64_t>(sx.stx_btime.tv_sec) << 20) ^
                  static_cast<std::uint64_t>(sx.stx_btime.tv_nsec);
    }
    return FileIdentity{volume, sx.stx_ino};
}

}  // namespace quelvar::platform
