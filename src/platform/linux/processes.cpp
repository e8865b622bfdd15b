// Child processes for the native test build: posix_spawn, standard streams on /dev/null (or the
// capture pipe), every other descriptor closed in the child, tools from the system folder alone
// and that folder as the working directory, as on Windows. There is one user: every child runs
// with the test's own rights.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/files.hpp"
#include "platform/linux/system_folder.hpp"
#include "platform/processes.hpp"
#include "platform/program_location.hpp"

extern char** environ;

namespace quelvar::platform {
namespace {

// The regular-file test is needed because a directory can pass X_OK as well. Links are followed,
// so a link to a program counts.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Ties init to destroy so that every return path of spawnHidden frees the actions. Copies are
// barred because two objects would destroy the same data.
class SpawnActions {
  public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

std::mutex systemFolderMu;
// What Linux has closest to System32: where the system's own programs live.
std::string systemFolderPath = "/usr/bin";

}  // namespace

namespace native {

// The earlier folder is kept in previous_ and put back by the destructor, so nested objects must
// end in the reverse order of their creation.
ScopedSystemFolder::ScopedSystemFolder(std::string folder) {
    const std::lock_guard lock(systemFolderMu);
    previous_ = std::exchange(systemFolderPath, std::move(folder));
}

ScopedSystemFolder::~ScopedSystemFolder() {
    const std::lock_guard lock(systemFolderMu);
    systemFolderPath = std::move(previous_);
}

}  // namespace native

// Hands out a copy made under the lock. It has no failing path here, which is why the callers
// below dereference the result without a check.
Result<std::string> systemFolder() {
    const std::lock_guard lock(systemFolderMu);
    return systemFolderPath;
}

// PATH is not searched. A name that systemToolParts accepts is joined part by part below the
// system folder, a name starting with '/' is taken as it is, and anything else, the empty name
// included, is refused.
Result<std::string> locateProgram(std::string_view name) {
    const std::string program(name);
    const std::string context = "exec: \"" + program + "\"";
    std::string path;
    if (const auto parts = systemToolParts(program)) {
        path = *systemFolder();
        for (const std::string& part : *parts)
            path = childPath(path, part);
    } else if (!program.empty() && program.front() == '/') {
        path = program;
    } else {
        return fail(context + ": neither a tool name nor a full path");
    }
    if (!isExecutableFile(path))
        return fail(context + ": " + path + ": no such executable file");
    return path;
}

// Both id_ and process_ start as the pid, but process_ becomes -1 once the child is reaped while
// id_ keeps the number. A pipe of -1 means that no output is captured.
struct ChildProcessAccess {
    static ChildProcess make(pid_t pid, int pipe) {
        ChildProcess child;
        child.id_ = pid;
        child.process_ = pid;
        child.stdoutPipe_ = pipe;
        child.tokenSource_ = TokenSource::kSetup;
        return child;
    }
};

// Resolves the program, prepares the pipe and the child's descriptors, then spawns. On success the
// returned object owns the read end of the pipe; on failure both ends have been closed.
Result<ChildProcess> spawnHidden(const SpawnRequest& request) {
    auto resolved = locateProgram(request.program);
    if (!resolved)
        return fail(resolved.error());
    const std::string directory = *systemFolder();
    // As on Windows, where only a child of ours can hand its output back through our pipe.
    if (request.rights != ChildRights::kSetup && request.captureStdout) {
        return fail("exec: \"" + request.program +
                    "\": output is only captured from a child with the setup's rights");
    }

    int pipeFds[2] = {-1, -1};
    if (request.captureStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    // The actions run in the child in the order they are added. The pipe must be copied onto
    // descriptor 1 before everything from 3 up is closed, and that copy does not carry the
    // close-on-exec flag.
    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (request.captureStdout) {
        ::posix_spawn_file_actions_adddup2(actions.get(), pipeFds[1], 1);
    } else {
        ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    }
    ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    // Only the three standard streams reach the child: never the server's sockets or the log.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    ::posix_spawn_file_actions_addchdir_np(actions.get(), directory.c_str());

    // argv holds raw pointers into these strings, so the vector must be complete before the first
    // pointer is taken: growing it later could move them. The child sees the name as requested in
    // argv[0], not the resolved path.
    std::vector<std::string> argvStorage;
    argvStorage.push_back(request.program);
    argvStorage.insert(argvStorage.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    for (auto& arg : argvStorage)
        argv.push_back(arg.data());
    // The argument array must end with a null pointer.
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, resolved->c_str(), actions.get(), nullptr, argv.data(), environ);
    // The parent's copy of the write end has to go whether or not the spawn worked: while it stays
    // open, the read loop in wait() would not see the end of the output.
    if (request.captureStdout)
        ::close(pipeFds[1]);
    // posix_spawn returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
        if (request.captureStdout)
            ::close(pipeFds[0]);
        return fail("fork/exec " + *resolved + ": " + std::strerror(rc));
    }
    return ChildProcessAccess::make(pid, request.captureStdout ? pipeFds[0] : -1);
}

// The source is left with id 0 and both handles at -1, so its destructor closes nothing and its
// wait() reports that there is no process.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      process_(std::exchange(other.process_, -1)),
      stdoutPipe_(std::exchange(other.stdoutPipe_, -1)),
      output_(std::move(other.output_)),
      tokenSource_(other.tokenSource_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The pipe held so far is closed before it is overwritten, or its descriptor would leak.
        // The self-assignment test keeps the object from closing its own pipe.
        if (stdoutPipe_ >= 0)
            ::close(static_cast<int>(stdoutPipe_));
        id_ = std::exchange(other.id_, 0);
        process_ = std::exchange(other.process_, -1);
        stdoutPipe_ = std::exchange(other.stdoutPipe_, -1);
        output_ = std::move(other.output_);
        tokenSource_ = other.tokenSource_;
    }
    return *this;
}

// Releases the pipe only; the child is neither ended nor waited for.
ChildProcess::~ChildProcess() {
    if (stdoutPipe_ >= 0)
        ::close(static_cast<int>(stdoutPipe_));
}

// Blocks until the child has ended. It reaps the child once: a second call, or a call after
// waitFor returned a status, fails with "no process".
Result<ExitStatus> ChildProcess::wait() {
    if (process_ < 0)
        return fail("wait: no process");
    // The output is drained before waiting for the exit, because a pipe holds a limited amount: a
    // child blocked on a full pipe would not end, and waitpid would not return.
    if (stdoutPipe_ >= 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(static_cast<int>(stdoutPipe_), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means that every write end is closed. A read error also ends the loop, and what
            // was read so far stays in output_.
            if (n <= 0)
                break;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(static_cast<int>(stdoutPipe_));
        stdoutPipe_ = -1;
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(static_cast<pid_t>(process_), &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0)
        return fail(std::string("wait: ") + std::strerror(errno));
    // The system may reuse a pid once it is reaped, so it is dropped here; terminate() then has no
    // stranger to hit.
    process_ = -1;
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        // Only code 0 is success: a child that exits with 3 gives success false and the text "exit
        // status 3".
        return ExitStatus{.success = code == 0, .text = "exit status " + std::to_string(code)};
    }
    std::string name = WIFSIGNALED(status) ? ::strsignal(WTERMSIG(status)) : "unknown";
    // Signal 15, for instance, turns from "Terminated" into "signal: terminated". The cast to
    // unsigned char is needed because tolower is undefined for negative values other than EOF.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ExitStatus{.success = false, .text = "signal: " + name};
}

// Polls for the end of the child. An empty optional means it was still running at the limit;
// process_ is kept then, so the caller can wait again or terminate.
Result<std::optional<ExitStatus>> ChildProcess::waitFor(std::chrono::milliseconds limit) {
    if (process_ < 0)
        return fail("wait: no process");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 at once while the child runs. An interrupted call counts as still
        // running and is tried again.
        const pid_t waited = ::waitpid(static_cast<pid_t>(process_), &status, WNOHANG);
        if (waited < 0 && errno != EINTR)
            return fail(std::string("wait: ") + std::strerror(errno));
        if (waited > 0) {
            // Reaped here: hand the status over the way wait() reports it.
            process_ = -1;
            if (WIFEXITED(status)) {
                const int code = WEXITSTATUS(status);
                return std::optional<ExitStatus>(ExitStatus{
                    .success = code == 0, .text = "exit status " + std::to_string(code)});
            }
            return std::optional<ExitStatus>(
                ExitStatus{.success = false, .text = "signal: killed"});
        }
        // Tested after the status, so a limit of zero still gets one look. With a limit of 50 ms
        // the looks come at about 0, 20, 40 and 60 ms, so the call may overrun by about one sleep.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::optional<ExitStatus>();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Starts nothing and fails for any text, handing the command back in the message.
Status startDetachedCommand(const std::string& text) {
    return fail("cmd.exe nao existe neste sistema: " + text);
}

void ChildProcess::terminate() {
    // The test matters because kill treats 0 and negative numbers as process groups or as every
    // process it may signal. The child still has to be reaped through wait() or waitFor(), as
    // process_ is left unchanged.
    if (process_ > 0)
        ::kill(static_cast<pid_t>(process_), SIGKILL);
}

}  // namespace quelvar::platform
