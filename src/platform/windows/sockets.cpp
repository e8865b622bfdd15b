// Options of listening and accepted sockets.
// winsock2.h before windows.h, which would otherwise pull in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include "platform/sockets.hpp"
#include "platform/windows/system_error.hpp"

namespace quelvar::platform {

namespace {

Status setOption(NativeSocket socket, int option, const char* name, int value) {
    if (setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, option,
                   reinterpret_cast<const char*>(&value), sizeof value) == SOCKET_ERROR) {
        return fail(windows::systemError(std::string("setsockopt ") + name, WSAGetLastError()));
    }
    return {};
}

Result<bool> getOption(NativeSocket socket, int option, const char* name) {
    int value = 0;
    int length = sizeof value;
    if (getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, option, reinterpret_cast<char*>(&value),
                   &length) == SOCKET_ERROR) {
        return fail(windows::systemError(std::string("getsockopt ") + name, WSAGetLastError()));
    }
    return value != 0;
}

}  // namespace

Status prepareListener(NativeSocket socket) {
    // SO_REUSEADDR on Windows does not mean what it means elsewhere: it lets another socket,
    // of any process, bind the very port this one listens on and take over its connections.
    // asio turns it on by default for acceptors. Then the walk over ports 7422-7430 would
    // never move on from a port that another program holds, and another program could share
    // ours. SO_EXCLUSIVEADDRUSE forbids every form of sharing. The two options exclude each
    // other - setting the exclusive one fails while reuse is on - so reuse is cleared first.
    // (Wine follows the Linux meaning of SO_REUSEADDR, so tests there cannot show the fault.)
    if (Status status = setOption(socket, SO_REUSEADDR, "SO_REUSEADDR", 0); !status) {
        return status;
    }
    if (Status status = setOption(socket, SO_EXCLUSIVEADDRUSE, "SO_EXCLUSIVEADDRUSE", 1); !status) {
        return status;
    }
    return makeNonInheritable(socket);
}

Status makeNonInheritable(NativeSocket socket) {
    // A child holding a copy of a listening socket would keep the port taken after we close it.
    if (!SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0)) {
        return fail(windows::lastError("SetHandleInformation"));
    }
    return {};
}

Result<ListenerOptions> inspectListener(NativeSocket socket) {
    ListenerOptions options;
    Result<bool> reuse = getOption(socket, SO_REUSEADDR, "SO_REUSEADDR");
    if (!reuse)
        return fail(reuse.error());
    Result<bool> exclusive = getOption(socket, SO_EXCLUSIVEADDRUSE, "SO_EXCLUSIVEADDRUSE");
    if (!exclusive)
        return fail(exclusive.error());
    DWORD flags = 0;
    if (!GetHandleInformation(reinterpret_cast<HANDLE>(socket), &flags)) {
        return fail(windows::lastError("GetHandleInformation"));
    }
    options.reuseAddress = *reuse;
    options.exclusiveAddress = *exclusive;
    options.inheritable = (flags & HANDLE_FLAG_INHERIT) != 0;
    return options;
}

}  // namespace quelvar::platform
