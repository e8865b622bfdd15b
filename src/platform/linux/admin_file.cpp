// The native stand-in for the administrator's append-only file: one descriptor for the run.
#include "platform/admin_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/folders_on_the_way.hpp"
#include "platform/linux/mutation_journal.hpp"
#include "platform/linux/system_error.hpp"

namespace quelvar::platform {

Result<AppendOnlyFile> AppendOnlyFile::open(const std::string& path) {
    auto way = openTheWayTo(path);
    if (!way)
        return fail(way.error());
    const int folder = way->folder.get();
    const char* const name = way->name.c_str();
    // A free name is created; a taken one (a link included, even one that leads nowhere) makes
    // the creation fail rather than be followed, and is then opened as it stands and checked.
    const bool refused = native::beforeMutation(native::Mutation::createFile, path) != 0;
    OwnedDescriptor file(
        refused ? -1
                : ::openat(folder, name,
                           O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        if (refused || errno != EEXIST)
            return fail(systemError("create", path, errno));
        // Without blocking: a pipe at the name would otherwise wait here for a reader.
        file.reset(
            ::openat(folder, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0) {
            if (errno == ELOOP || errno == EISDIR)
                return fail("open " + path + ": nao e um arquivo comum");
            return fail(systemError("open", path, errno));
        }
        struct stat st {};
        if (::fstat(file.get(), &st) != 0)
            return fail(systemError("stat", path, errno));
        if (!S_ISREG(st.st_mode))
            return fail("open " + path + ": nao e um arquivo comum");
        if (st.st_nlink != 1)
            return fail("open " + path + ": o arquivo tem mais de um nome");
        if (::fcntl(file.get(), F_SETFL, O_APPEND) != 0)
            return fail(systemError("open", path, errno));
    }
    AppendOnlyFile opened;
    opened.path_ = path;
    opened.handle_ = file.release();
    return opened;
}

Status AppendOnlyFile::append(std::string_view bytes) {
    if (handle_ == -1)
        return fail("write " + path_ + ": o arquivo nao esta aberto");
    const ssize_t written = native::beforeMutation(native::Mutation::writeFile, path_) != 0
                                ? -1
                                : ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (written < 0)
        return fail(systemError("write", path_, errno));
    if (static_cast<std::size_t>(written) != bytes.size()) {
        return fail("write " + path_ + ": gravou " + std::to_string(written) + " de " +
                    std::to_string(bytes.size()) + " bytes");
    }
    return {};
}

void AppendOnlyFile::close() {
    if (handle_ != -1)
        ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace quelvar::platform
