/*
 * Walks a path one folder at a time and returns the last folder open, together with the file's
 * name, leaving the file itself to the caller. Each step opens the next folder relative to the one
 * already held, so a folder renamed meanwhile does not change where the walk stands.
 */
#include "platform/linux/folders_on_the_way.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/linux/system_error.hpp"

namespace quelvar::platform {

// Closes what is held before taking the new descriptor, so the one passed in must not be the one
// already held.
void OwnedDescriptor::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

Result<OpenedWay> openTheWayTo(const std::string& path) {
    std::string full = path;
    if (full.empty())
        return fail(std::string("open: caminho vazio"));
    if (full.front() != '/') {
        // The kernel's own name of the working directory: no link in it.
        const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
        if (!cwd)
            return fail(systemError("open", path, errno));
        full = std::string(cwd.get()) + "/" + path;
    }
    const std::size_t lastSlash = full.find_last_of('/');
    OpenedWay way{OwnedDescriptor(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                  full.substr(lastSlash + 1)};
    if (way.name.empty() || way.name == "." || way.name == "..")
        return fail(path + ": o caminho nao termina no nome de um arquivo");
    if (way.folder.get() < 0)
        return fail(systemError("open", "/", errno));
    // For "/a/b/c" the last slash is at 4: the steps open "a" and "b", then start becomes 5 and
    // the loop ends. For "/c" it never runs and the root is the folder.
    for (std::size_t start = 1; start <= lastSlash;) {
        const std::size_t end = full.find('/', start);
        const std::string name = full.substr(start, end - start);
        const std::string folder = full.substr(0, end);
        start = end + 1;
        // Doubled slashes give an empty name.
        if (name.empty() || name == ".")
            continue;
        const int next = ::openat(way.folder.get(), name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // The lookup below only picks a clearer message; if it explains nothing, the error of
            // the failed open is reported.
            const int error = errno;
            struct stat st {};
            if (::fstatat(way.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode))
                    return fail(folder + ": a pasta e um link; o caminho nao pode passar por um");
                if (!S_ISDIR(st.st_mode))
                    return fail(folder + ": nao e uma pasta");
            }
            return fail(systemError("open", folder, error));
        }
        way.folder.reset(next);
    }
    return way;
}

}  // namespace quelvar::platform
