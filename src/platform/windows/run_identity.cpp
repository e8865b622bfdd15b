// Telling a live run of the program from one that has ended: the process id with its creation
// time, which no later process that is given the same id can share.
#include <windows.h>

#include "platform/machine_state.hpp"
#include "platform/windows/handles.hpp"

namespace quelvar::platform {
namespace {

std::uint64_t creationOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

RunIdentity currentRun() {
    return {GetCurrentProcessId(), creationOf(GetCurrentProcess())};
}

bool runStillAlive(const RunIdentity& run) {
    if (run.process == 0)
        return false;
    windows::UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, run.process));
    if (!process) {
        // No process has that id any more. Any other refusal (a process this program may not
        // open) cannot tell, and so counts as alive.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0)
        return false;  // ended; still open somewhere, so its id is not given out yet
    const std::uint64_t started = creationOf(process.get());
    // Another process under a reused id is not the run; one whose times cannot be read is.
    return started == 0 || started == run.started;
}

}  // namespace quelvar::platform
