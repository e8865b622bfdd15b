#include <winsock2.h>

#include <windows.h>

#include "platform/sockets.hpp"

namespace quelvar::platform {

void shutdownSocket(NativeSocket socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
    // Unlike on Linux, shutting a socket down on Windows does not reliably end a receive that
    // another thread is blocked in: that one only returns once the peer closes too. Cancelling
    // the socket's pending I/O ends it at once, whatever the peer does.
    CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

}  // namespace quelvar::platform
