// Removing whole directory trees, each entry reached from the descriptor of the folder that
// lists it, as the Windows build reaches it from its folder's handle.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/linux/access_memory.hpp"
#include "platform/linux/mutation_journal.hpp"
#include "platform/linux/system_error.hpp"
#include "platform/placement.hpp"

namespace quelvar::platform {
namespace {

// An entry as the listing showed it. The inode is kept to tell later whether the name still stands
// for the same entry.
struct Listed {
    std::string name;
    ino_t inode = 0;
};

// Collects the names before the caller removes anything, so removal does not disturb a running
// readdir. A folder that cannot be read gives an empty list, just like an empty one.
std::vector<Listed> listingOf(int directory) {
    std::vector<Listed> listed;
    // Opening "." yields a descriptor with a read position of its own. fdopendir takes it over and
    // closedir closes it, while `directory` stays open for the caller.
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return listed;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return listed;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            listed.push_back({name, entry->d_ino});
    }
    ::closedir(dir);
    return listed;
}

// The entry `listed` of the folder behind `parent`, judged by what it is now against what the
// listing showed: anything put at its name since stays.
void removeInside(int parent, const Listed& listed, const std::string& shown,
                  std::vector<TreeLeftover>& leftovers) {
    treeRemovalHook()(shown);
    struct stat st {};
    if (::fstatat(parent, listed.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            leftovers.push_back({shown, systemError("open", shown, errno)});
        return;
    }
    if (st.st_ino != listed.inode) {
        leftovers.push_back(
            {shown, Error(shown + ": nao e a entrada que a listagem mostrou; fica no lugar")});
        return;
    }
    if (!S_ISDIR(st.st_mode)) {  // a link among them: it goes, never what it points to
        if ((native::beforeMutation(native::Mutation::removeFile, shown) != 0 ||
             ::unlinkat(parent, listed.name.c_str(), 0) != 0) &&
            errno != ENOENT)
            leftovers.push_back({shown, systemError("remove", shown, errno)});
        else if (st.st_nlink <= 1)
            forgetAccessList(st.st_dev, st.st_ino);  // its inode may come back for another file
        return;
    }
    const int folder =
        ::openat(parent, listed.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (folder < 0 || ::fstat(folder, &opened) != 0 || opened.st_ino != st.st_ino) {
        leftovers.push_back(
            {shown, Error(shown + ": nao e a entrada que a listagem mostrou; fica no lugar")});
        if (folder >= 0)
            ::close(folder);
        return;
    }
    const std::size_t before = leftovers.size();
    for (const Listed& entry : listingOf(folder))
        removeInside(folder, entry, shown + "/" + entry.name, leftovers);
    ::close(folder);
    // A folder held open (as a working directory holds it on Windows) is emptied but stays.
    if (isDirectoryHeld(st.st_dev, st.st_ino)) {
        leftovers.push_back({shown, systemError("remove", shown, EBUSY)});
        return;
    }
    if (native::beforeMutation(native::Mutation::removeDirectory, shown) != 0 ||
        ::unlinkat(parent, listed.name.c_str(), AT_REMOVEDIR) != 0) {
        if (errno != ENOENT && leftovers.size() == before)
            leftovers.push_back({shown, systemError("remove", shown, errno)});
    } else {
        forgetAccessList(st.st_dev, st.st_ino);
    }
}

}  // namespace

// Offers each entry directly in the held folder to `take` and removes those it accepts, folders
// with their content. `removed` hears only of entries that left nothing behind.
std::vector<TreeLeftover> HeldDirectory::removeEntriesWhere(
    const std::function<bool(const EntrySeen&)>& take,
    const std::function<void(const std::string&)>& removed) const {
    if (handle_ < 0)
        return {{path_, Error("remove " + path_ + ": pasta nao aberta")}};
    const int parent = static_cast<int>(handle_);
    std::vector<TreeLeftover> leftovers;
    for (const Listed& entry : listingOf(parent)) {
        // The folder's own view of the entry: a link is itself, never its target.
        struct stat st {};
        if (::fstatat(parent, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone since the listing
        EntrySeen seen{.name = entry.name,
                       .type = S_ISLNK(st.st_mode)   ? EntryType::link
                               : S_ISDIR(st.st_mode) ? EntryType::directory
                                                     : EntryType::other,
                       .index = static_cast<std::uint64_t>(st.st_ino)};
        // A refused entry is neither touched nor reported as a leftover.
        if (!take(seen))
            continue;
        const std::size_t before = leftovers.size();
        removeInside(parent, entry, childPath(path_, seen.name), leftovers);
        // An unchanged count means the entry is gone entirely, also when it vanished by itself
        // after `take` accepted it.
        if (leftovers.size() == before)
            removed(seen.name);
    }
    return leftovers;
}

}  // namespace quelvar::platform
