/*
 * Sets and reads back the two options a listener depends on: address reuse and close-on-exec.
 * prepareListener turns reuse off, then hands the socket to makeNonInheritable, which can also be
 * called by itself for other sockets; inspectListener asks the kernel for both values. A failed
 * set call comes back as an error carrying the errno text.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/sockets.hpp"

namespace quelvar::platform {

// Without SO_REUSEADDR a Linux listener already shares its port with nobody; close-on-exec keeps
// it out of every child process.
Status prepareListener(NativeSocket socket) {
    const int fd = static_cast<int>(socket);
    const int off = 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off) != 0) {
        return fail(std::string("setsockopt SO_REUSEADDR: ") + std::strerror(errno));
    }
    return makeNonInheritable(socket);
}

Status makeNonInheritable(NativeSocket socket) {
    const int fd = static_cast<int>(socket);
    const int flags = ::fcntl(fd, F_GETFD);
    // F_SETFD replaces the whole set of descriptor flags, so the new bit is OR-ed into those just
    // read.
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
        return fail(std::string("fcntl FD_CLOEXEC: ") + std::strerror(errno));
    }
    return {};
}

void shutdownSocket(NativeSocket socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

Result<ListenerOptions> inspectListener(NativeSocket socket) {
    const int fd = static_cast<int>(socket);
    int reuse = 0;
    socklen_t length = sizeof reuse;
    if (::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &length) != 0) {
        return fail(std::string("getsockopt SO_REUSEADDR: ") + std::strerror(errno));
    }
    const int flags = ::fcntl(fd, F_GETFD);
    // After a successful prepareListener, both reuseAddress and inheritable read false here.
    return ListenerOptions{.reuseAddress = reuse != 0,
                           .exclusiveAddress = false,
                           .inheritable = flags >= 0 && (flags & FD_CLOEXEC) == 0};
}

}  // namespace quelvar::platform
