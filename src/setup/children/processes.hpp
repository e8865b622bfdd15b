// Running Windows tools and the agent programs as hidden child processes. runHidden and
// killResiduals are process-wide slots: every caller goes through them, so tests can replace
// either operation as a whole. Every child of the setup is created through the spawnChild slot,
// so tests can see with whose rights each is asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/processes.hpp"

namespace quelvar {

// Creates every child process of the setup (platform::spawnHidden by default). The tools keep
// the setup's rights; the agent programs and the browser ask for the desktop user's.
using SpawnChildFn = std::function<Result<platform::ChildProcess>(const platform::SpawnRequest&)>;
extern SpawnChildFn spawnChild;

using RunHiddenFn =
    std::function<Status(const std::string& program, const std::vector<std::string>& args)>;
using KillResidualsFn = std::function<void()>;

// Runs a tool hidden and waits for it: an error when it cannot start or exits non-zero
// ("exit status 1").
extern RunHiddenFn runHidden;
Status runHiddenDefault(const std::string& program, const std::vector<std::string>& args);

// Stops any running agent, watchdog and tray by image name through runHidden; that nothing was
// running is normal, so the outcomes are not consulted.
void stopAgentPrograms();

// Stops any running agent, watchdog and tray by image name, then pauses.
extern KillResidualsFn killResiduals;
void killResidualsDefault();

struct CapturedRun {
    std::string output;  // all of standard output, also when the tool failed
    MaybeError error;
};
CapturedRun runHiddenOutput(const std::string& program, const std::vector<std::string>& args);

// Starts a program by full path, without arguments, as the desktop user, and does not watch
// it.
Status startHidden(const std::string& path);

// A started program whose end is watched by a waiter task.
class startedProc {
  public:
    std::string name;      // label, for identification only
    std::int64_t pid = 0;  // for log lines

    // (true, absent) while the program runs; (false, its exit result) once it has ended, on
    // this and every later call. Never blocks.
    std::pair<bool, MaybeError> alive() const;

    struct ExitSlot {
        std::mutex mu;
        std::optional<MaybeError> result;  // set once, by the waiter task
    };
    std::shared_ptr<ExitSlot> exited = std::make_shared<ExitSlot>();
};

// Starts a program by full path, without arguments, as the desktop user, and watches its end.
Result<std::unique_ptr<startedProc>> startTracked(const std::string& label,
                                                  const std::string& path);

}  // namespace quelvar
