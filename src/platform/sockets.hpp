// What the system must be told about the program's sockets.
#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace quelvar::platform {

// ---- sockets -------------------------------------------------------------------------------

using NativeSocket = std::uintptr_t;

// Prepares a freshly opened, not yet bound listening socket: no address sharing with any other
// socket (on Windows SO_EXCLUSIVEADDRUSE) and not inheritable by child processes.
Status prepareListener(NativeSocket socket);

// Keeps an accepted connection out of every child process.
Status makeNonInheritable(NativeSocket socket);

// Shuts a connected or listening socket down in both directions, from any thread: a task
// blocked reading it wakes up. The socket stays open; its owner closes it.
void shutdownSocket(NativeSocket socket);

struct ListenerOptions {
    bool reuseAddress = false;
    bool exclusiveAddress = false;  // only meaningful on Windows
    bool inheritable = true;
};
// Reads back the options that prepareListener is responsible for (for tests).
Result<ListenerOptions> inspectListener(NativeSocket socket);

}  // namespace quelvar::platform
