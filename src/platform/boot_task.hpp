// A program the machine starts at every boot and keeps running with nobody logged on: for an
// install that no person runs (a management tool, SYSTEM), where no logon would ever start the
// agent programs. Not a Windows service: a scheduled task in a folder of the program's own, run
// as a low-rights account that no person logs on as.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quelvar::platform {

struct BootTask {
    // One name in the program's own task folder (boot_task::kFolder); no path.
    std::string name;
    // A full path: the task engine would otherwise look the program up in folders it chooses.
    std::string program;
    // Fixed by this program, never taken from outside input: the task runs them at every boot.
    std::vector<std::string> arguments;
};

// What every boot task is registered with. Both layers use these, so the stand-in records what
// Windows gets.
namespace boot_task {
// The program's own folder of tasks, below the root that only administrators write in.
inline constexpr std::string_view kFolder = "\\Quelvar";
// NT AUTHORITY\LOCAL SERVICE by its SID: its name is translated on every other system language
// (the machines this runs on are mostly Portuguese), the SID is the same everywhere. It has
// the rights of an ordinary user, and nobody logs on as it.
inline constexpr std::string_view kAccount = "S-1-5-19";
// No limit on the run: the agent runs until the machine shuts down.
inline constexpr std::string_view kExecutionTimeLimit = "PT0S";
// A program that fails is started again a few times, a minute apart.
inline constexpr int kRestartCount = 3;
inline constexpr std::string_view kRestartInterval = "PT1M";
}  // namespace boot_task

// Success when `name` can name a task in the folder: not empty, not a dot name, no separator
// (a name could otherwise reach another folder) and nothing the task engine reads in a task's
// name (control characters, quotes, wildcards).
inline Status checkBootTaskName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return fail("boot task name \"" + std::string(name) + "\": not a name");
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
            return fail("boot task name \"" + std::string(name) + "\": not a name in one folder");
        }
    }
    return {};
}

// Registers the task, or replaces the one of that name: started at boot, as the account above
// with least privilege (service account logon: run whether anyone is logged on or not), no time
// limit, started when a boot start was missed, restarted on failure, a second start ignored
// while one runs, in the program's own folder.
// What it gives back is the parts of that definition the task engine said it does not implement
// (E_NOTIMPL), left at the engine's defaults; any other refusal fails the registration. Windows'
// engine implements every part, so there the list is always empty; only a partial engine (Wine's)
// names any, and there nothing is ever started at boot anyway.
Result<std::vector<std::string>> registerBootTask(const BootTask& task);

enum class BootTaskRun {
    kStarted,
    // The task engine cannot start a task on demand (Wine's): nothing was started, and the
    // caller starts the program by other means.
    kEngineCannotRun,
};

// Starts the registered task now, without waiting for a boot.
Result<BootTaskRun> runBootTask(const std::string& name);

// Deletes the task, and the folder once no task is left in it. A missing task is success.
Status deleteBootTask(const std::string& name);

Result<bool> bootTaskExists(const std::string& name);

}  // namespace quelvar::platform
