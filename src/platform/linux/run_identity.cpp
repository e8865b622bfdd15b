// The native stand-in for telling a live run from one that has ended: the process id with its
// start time in clock ticks since boot, field 22 of /proc/<id>/stat.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/machine_state.hpp"

namespace quelvar::platform {
namespace {

// 0 when the process does not exist (or has been reaped).
std::uint64_t startOf(std::uint32_t process) {
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    std::string stat;
    if (!std::getline(file, stat))
        return 0;
    // The command name (field 2) is in parentheses and may hold anything, spaces and ')' too:
    // the fields after it start after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    char state = 0;
    rest >> state;  // field 3
    for (int i = 4; i < 22 && rest >> field; ++i) {
    }
    std::uint64_t started = 0;
    rest >> started;
    // A process that has ended but was not yet waited for is no run any more.
    return state == 'Z' ? 0 : started;
}

}  // namespace

RunIdentity currentRun() {
    const auto self = static_cast<std::uint32_t>(::getpid());
    return {self, startOf(self)};
}

bool runStillAlive(const RunIdentity& run) {
    if (run.process == 0)
        return false;
    const std::uint64_t started = startOf(run.process);
    return started != 0 && started == run.started;
}

}  // namespace quelvar::platform
