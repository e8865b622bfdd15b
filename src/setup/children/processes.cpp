// Hidden children through the platform layer, and the waiter task that watches each started
// program.
#include "setup/children/processes.hpp"

#include <thread>

#include "platform/processes.hpp"
#include "platform/tasks.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar {
namespace {

MaybeError exitError(const Result<platform::ExitStatus>& status) {
    if (!status)
        return status.error();
    if (!status->success)
        return Error(status->text);
    return std::nullopt;
}

}  // namespace

SpawnChildFn spawnChild = platform::spawnHidden;
RunHiddenFn runHidden = runHiddenDefault;
KillResidualsFn killResiduals = killResidualsDefault;

Status runHiddenDefault(const std::string& program, const std::vector<std::string>& args) {
    auto child = spawnChild({.program = program, .args = args});
    if (!child)
        return fail(child.error());
    if (auto error = exitError(child->wait()))
        return fail(*error);
    return {};
}

CapturedRun runHiddenOutput(const std::string& program, const std::vector<std::string>& args) {
    auto child = spawnChild({.program = program, .args = args, .captureStdout = true});
    if (!child)
        return {.output = {}, .error = child.error()};
    const auto status = child->wait();
    return {.output = child->output(), .error = exitError(status)};
}

namespace {

// The agent programs run unelevated from their logon on; started by the setup they get the same
// rights, so nothing a user adds to their folder (a DLL they load first) runs as administrator.
// They also get the mitigations their image names carry at every other start, so that a DLL put
// beside them under a system DLL's name is not what they load.
platform::SpawnRequest agentProgramRequest(const std::string& path) {
    return {.program = path,
            .args = {},
            .rights = platform::ChildRights::kDesktopUser,
            .mitigations = platform::kAgentProgramMitigations};
}

}  // namespace

Status startHidden(const std::string& path) {
    auto child = spawnChild(agentProgramRequest(path));
    if (!child)
        return fail(child.error());
    return {};
}

std::pair<bool, MaybeError> startedProc::alive() const {
    const std::lock_guard lock(exited->mu);
    if (!exited->result)
        return {true, std::nullopt};
    return {false, *exited->result};
}

Result<std::unique_ptr<startedProc>> startTracked(const std::string& label,
                                                  const std::string& path) {
    auto child = spawnChild(agentProgramRequest(path));
    if (!child)
        return fail(child.error());
    auto proc = std::make_unique<startedProc>();
    proc->name = label;
    proc->pid = child->id();
    // The waiter owns the process handle and lives exactly as long as the program.
    auto waiter = std::make_shared<platform::ChildProcess>(std::move(*child));
    const auto started = platform::runDetached([waiter, slot = proc->exited] {
        const MaybeError result = exitError(waiter->wait());
        const std::lock_guard lock(slot->mu);
        slot->result = result;
    });
    if (!started) {
        // Nothing could watch the program, so it does not stay behind unseen: a start reported
        // as failed is one whose program does not run.
        waiter->terminate();
        (void)waiter->wait();
        return fail(started.error());
    }
    return proc;
}

void stopAgentPrograms() {
    for (const AgentProgram& program : layout().agentPrograms)
        (void)runHidden("taskkill", {"/f", "/im", program.image()});
}

void killResidualsDefault() {
    stopAgentPrograms();
    std::this_thread::sleep_for(layout().residualKillPause);
}

}  // namespace quelvar
