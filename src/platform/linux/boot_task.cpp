// Boot tasks for the native test build. Nothing here boots: the task is recorded in the
// stand-in's machine store with every setting the Windows layer registers, and running it starts
// the program directly, detached, as the task engine would start it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/boot_task.hpp"
#include "platform/linux/boot_task_standin.hpp"
#include "platform/machine_state.hpp"

extern char** environ;

namespace quelvar::platform {
namespace {

// The stand-in's task folder, as a key of its machine store.
std::string storeKey() {
    return "TaskScheduler" + std::string(boot_task::kFolder);
}

std::string folderOf(const std::string& program) {
    return std::filesystem::path(program).parent_path().string();
}

}  // namespace

namespace native {

Result<std::optional<RegisteredBootTask>> registeredBootTask(const std::string& name) {
    if (auto checked = checkBootTaskName(name); !checked)
        return fail(checked.error());
    auto text = readMachineValue(storeKey(), name);
    if (!text)
        return fail(text.error());
    if (!*text)
        return std::optional<RegisteredBootTask>();
    const auto json = nlohmann::json::parse(**text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return fail("boot task " + name + ": the stand-in's record is not JSON");
    RegisteredBootTask task;
    task.folder = json.value("folder", "");
    task.name = json.value("name", "");
    task.program = json.value("program", "");
    task.arguments = json.value("arguments", std::vector<std::string>());
    task.workingDirectory = json.value("workingDirectory", "");
    task.trigger = json.value("trigger", "");
    task.account = json.value("account", "");
    task.logonType = json.value("logonType", "");
    task.runLevel = json.value("runLevel", "");
    task.executionTimeLimit = json.value("executionTimeLimit", "");
    task.restartCount = json.value("restartCount", 0);
    task.restartInterval = json.value("restartInterval", "");
    task.startWhenAvailable = json.value("startWhenAvailable", false);
    task.multipleInstances = json.value("multipleInstances", "");
    task.runsOnBatteries = json.value("runsOnBatteries", false);
    return std::optional<RegisteredBootTask>(std::move(task));
}

}  // namespace native

Result<std::vector<std::string>> registerBootTask(const BootTask& task) {
    if (auto checked = checkBootTaskName(task.name); !checked)
        return fail(checked.error());
    if (task.program.empty() || task.program.front() != '/')
        return fail("boot task " + task.name + ": " + task.program + " is not a full path");
    const nlohmann::json record = {
        {"folder", std::string(boot_task::kFolder)},
        {"name", task.name},
        {"program", task.program},
        {"arguments", task.arguments},
        {"workingDirectory", folderOf(task.program)},
        {"trigger", "boot"},
        {"account", std::string(boot_task::kAccount)},
        {"logonType", "service account"},
        {"runLevel", "least privilege"},
        {"executionTimeLimit", std::string(boot_task::kExecutionTimeLimit)},
        {"restartCount", boot_task::kRestartCount},
        {"restartInterval", std::string(boot_task::kRestartInterval)},
        {"startWhenAvailable", true},
        {"multipleInstances", "ignore new"},
        {"runsOnBatteries", true},
    };
    if (auto written = writeMachineValue(storeKey(), task.name, record.dump()); !written)
        return fail(written.error());
    return std::vector<std::string>();
}

// The seam that stands in for the task engine: the program is started as its grandchild, in its
// own session, so it outlives this process and leaves no child of it to reap.
Result<BootTaskRun> runBootTask(const std::string& name) {
    auto task = native::registeredBootTask(name);
    if (!task)
        return fail(task.error());
    if (!*task)
        return fail("boot task " + name + ": not registered");

    std::vector<std::string> argvStorage{(*task)->program};
    argvStorage.insert(argvStorage.end(), (*task)->arguments.begin(), (*task)->arguments.end());
    std::vector<char*> argv;
    for (auto& arg : argvStorage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    ::posix_spawn_file_actions_addchdir_np(&actions, (*task)->workingDirectory.c_str());
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    // Everything is prepared before the fork: the intermediate child only spawns and exits.
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(pipeFds[0]);
        pid_t pid = 0;
        int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        (void)!::write(pipeFds[1], &rc, sizeof rc);
        ::_exit(0);
    }
    const int forkError = errno;
    ::close(pipeFds[1]);
    int rc = 0;
    if (middle < 0) {
        rc = forkError;
    } else {
        if (::read(pipeFds[0], &rc, sizeof rc) != static_cast<ssize_t>(sizeof rc))
            rc = ECHILD;
        int status = 0;
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(pipeFds[0]);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return fail("boot task " + name + ": start " + (*task)->program + ": " + std::strerror(rc));
    return BootTaskRun::kStarted;
}

Status deleteBootTask(const std::string& name) {
    if (auto checked = checkBootTaskName(name); !checked)
        return checked;
    return deleteMachineValue(storeKey(), name);
}

Result<bool> bootTaskExists(const std::string& name) {
    auto task = native::registeredBootTask(name);
    if (!task)
        return fail(task.error());
    return task->has_value();
}

}  // namespace quelvar::platform
