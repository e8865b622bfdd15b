// Handing a folder's list down to what already stands inside it, each entry reached from the
// descriptor of the folder that lists it, as the Windows build reaches it from its folder's
// handle. The lists are remembered, as everywhere in the stand-in.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/linux/access_memory.hpp"
#include "platform/linux/mutation_journal.hpp"
#include "platform/linux/system_error.hpp"
#include "platform/placement.hpp"

namespace quelvar::platform {
namespace {

std::vector<std::string> namesIn(int directory) {
    std::vector<std::string> names;
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// A list this program set of its own is a protected one ("D:P"), as Windows marks it, owned by
// Administrators or SYSTEM.
bool hasOwnList(const struct stat& st) {
    const auto list = rememberedAccessList(st.st_dev, st.st_ino);
    return list && list->find("D:P") != std::string::npos &&
           (list->starts_with("O:BA") || list->starts_with("O:SY"));
}

void passInside(int parent, const std::string& name, const std::string& shown,
                const HeldDirectory::PassedDown& access, std::vector<TreeLeftover>& leftovers) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            leftovers.push_back({shown, systemError("open", shown, errno)});
        return;
    }
    if (S_ISLNK(st.st_mode) || hasOwnList(st))
        return;  // a link is neither changed nor entered
    if (!S_ISDIR(st.st_mode)) {
        // A second name may be a link a user made to a file elsewhere.
        if (st.st_nlink != 1) {
            leftovers.push_back(
                {shown, Error(shown + ": o arquivo tem mais de um nome; fica como esta")});
            return;
        }
        if (native::beforeMutation(native::Mutation::setAccessList, shown) != 0)
            leftovers.push_back({shown, systemError("set access of", shown, errno)});
        else
            rememberAccessList(st.st_dev, st.st_ino, access.forFiles);
        return;
    }
    const int folder =
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (folder < 0 || ::fstat(folder, &opened) != 0 || opened.st_ino != st.st_ino) {
        leftovers.push_back(
            {shown, Error(shown + ": nao e a entrada que a listagem mostrou; fica como esta")});
        if (folder >= 0)
            ::close(folder);
        return;
    }
    if (native::beforeMutation(native::Mutation::setAccessList, shown) != 0) {
        leftovers.push_back({shown, systemError("set access of", shown, errno)});
        ::close(folder);
        return;
    }
    rememberAccessList(st.st_dev, st.st_ino, access.forFolders);
    for (const std::string& entry : namesIn(folder))
        passInside(folder, entry, shown + "/" + entry, access, leftovers);
    ::close(folder);
}

}  // namespace

std::vector<TreeLeftover> HeldDirectory::passAccessDown(const PassedDown& access) const {
    if (handle_ < 0)
        return {{path_, Error("acesso abaixo de " + path_ + ": pasta nao aberta")}};
    const int parent = static_cast<int>(handle_);
    std::vector<TreeLeftover> leftovers;
    for (const std::string& entry : namesIn(parent)) {
        if (std::find(access.leaveAsTheyAre.begin(), access.leaveAsTheyAre.end(), entry) !=
            access.leaveAsTheyAre.end())
            continue;
        passInside(parent, entry, childPath(path_, entry), access, leftovers);
    }
    return leftovers;
}

}  // namespace quelvar::platform
