// The native stand-in for the program's own file: held from the start through a descriptor, and
// proven to be the running image by the identity of the file that /proc/self/exe leads to (the
// kernel's own link to the file the process runs, which follows renames).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/linux/access_memory.hpp"
#include "platform/linux/explorer_hooks.hpp"
#include "platform/linux/mutation_journal.hpp"
#include "platform/linux/system_error.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/program.hpp"

namespace quelvar::platform {
namespace {

// Owns one open file descriptor.
using Descriptor = native::UniqueFd;

// Compares identities, not names: an inode number is unique only within its device, so both must
// match. The held side is read through the descriptor, so a later change of what the path names
// cannot alter the answer. The path serves only for messages.
Status sameFileAsRunningImage(int fd, const std::string& path) {
    struct stat held {};
    struct stat running {};
    if (::fstat(fd, &held) != 0)
        return fail(systemError("stat " + path, errno));
    // stat follows the link, so this yields the program file and not the /proc entry.
    if (::stat("/proc/self/exe", &running) != 0)
        return fail(systemError("stat /proc/self/exe", errno));
    if (held.st_dev != running.st_dev || held.st_ino != running.st_ino)
        return fail(path + " nao e o programa em execucao: o arquivo foi trocado depois do inicio");
    return {};
}

struct Hold {
    std::mutex mu;
    // Set before the first attempt, so its outcome stands for the whole process, failure included.
    bool tried = false;
    Descriptor file;  // kept open for the life of the process
    std::string path;
    MaybeError error;
};

Hold& held() {
    static Hold hold;
    return hold;
}

// A harness's stand-in for the image (native::explorer::ownImageIs); empty: the running one.
std::string& standIn() {
    static std::string path;
    return path;
}

void holdLocked(Hold& hold) {
    if (hold.tried)
        return;
    hold.tried = true;
    auto path = standIn().empty() ? executablePath() : Result<std::string>(standIn());
    if (!path) {
        hold.error = path.error();
        return;
    }
    hold.path = *path;
    Descriptor file(::open(hold.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        hold.error = systemError("open " + hold.path, errno);
        return;
    }
    if (!standIn().empty()) {
        hold.file = std::move(file);
        return;
    }
    if (auto same = sameFileAsRunningImage(file.get(), hold.path); !same) {
        hold.error = same.error();
        return;
    }
    hold.file = std::move(file);
}

}  // namespace

namespace native::explorer {
void ownImageIs(std::string path) {
    Hold& hold = held();
    const std::lock_guard lock(hold.mu);
    standIn() = std::move(path);
    hold.tried = false;
    hold.file = Descriptor();
    hold.path.clear();
    hold.error.reset();
}
}  // namespace native::explorer

void holdOwnImage() {
    Hold& hold = held();
    const std::lock_guard lock(hold.mu);
    holdLocked(hold);
}

Result<OwnImage> ownImage() {
    Hold& hold = held();
    const std::lock_guard lock(hold.mu);
    holdLocked(hold);
    if (hold.error)
        return fail(*hold.error);
    struct stat st {};
    if (::fstat(hold.file.get(), &st) != 0)
        return fail(systemError("stat " + hold.path, errno));
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pread takes its own offset and leaves the descriptor's position alone, so each call
        // reads from byte 0 again. Short reads are normal: with 100 bytes wanted and 60 returned,
        // the next round asks for 40 at offset 60.
        const ssize_t n = ::pread(hold.file.get(), bytes.data() + done, bytes.size() - done,
                                  static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the size fstat gave. errno is not set then, so EIO is
        // reported instead.
        if (n <= 0)
            return fail(systemError("read " + hold.path, n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    return OwnImage{hold.path, std::move(bytes)};
}

Status protectOwnImage(const std::string& accessList) {
    Hold& hold = held();
    const std::lock_guard lock(hold.mu);
    holdLocked(hold);
    if (hold.error)
        return fail(*hold.error);
    struct stat st {};
    if (::fstat(hold.file.get(), &st) != 0)
        return fail(systemError("stat " + hold.path, errno));
    if (native::beforeMutation(native::Mutation::setAccessList, hold.path) != 0)
        return fail(systemError("set access of " + hold.path, errno));
    rememberAccessList(st.st_dev, st.st_ino, accessList);
    return {};
}

// Works on a fresh descriptor and does not touch the shared hold, so it needs neither its lock nor
// an earlier holdOwnImage.
Status provesRunningImage(const std::string& path) {
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return fail(systemError("open " + path, errno));
    return sameFileAsRunningImage(file.get(), path);
}

}  // namespace quelvar::platform
