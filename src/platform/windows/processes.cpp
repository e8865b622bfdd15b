// Child processes: started hidden, with the null device or a capture pipe as their standard
// streams and no other handle of ours, in the system folder, with the setup's token or the
// desktop user's.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "platform/mitigations.hpp"
#include "platform/processes.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/desktop_user.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/program_location.hpp"
#include "platform/windows/setup_job.hpp"
#include "platform/windows/spawn_as.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

using windows::fromStored;
using windows::lastError;
using windows::toStored;
using windows::toWide;
using windows::UniqueHandle;

namespace {

// ChildProcess keeps its handles as integers (the header is shared with POSIX); -1 is "none",
// which no real handle of ours can be (-1 is only the pseudo-handle of our own process).
constexpr std::intptr_t kNoHandle = -1;

constexpr DWORD kPipeBuffer = 64 * 1024;

// The mitigation list is stated without the system's headers (the native build shares it).
static_assert(kPreferSystem32Images ==
              PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_PREFER_SYSTEM32_ALWAYS_ON);

void closeStored(std::intptr_t& handle) {
    if (handle != kNoHandle)
        CloseHandle(fromStored(handle));
    handle = kNoHandle;
}

// Codes are unsigned on Windows: a crash reads 3221225477 (0xC0000005), not a negative.
Result<ExitStatus> exitStatusOf(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code))
        return fail(lastError("wait"));
    return ExitStatus{code == 0, "exit status " + std::to_string(code)};
}

// Reads what the pipe holds now, without waiting for more; returns how much that was.
std::size_t readAvailable(HANDLE pipe, std::string& output) {
    char buffer[64 * 1024];
    std::size_t total = 0;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
            return total;
        }
        DWORD read = 0;
        const DWORD wanted = available < sizeof buffer ? available : DWORD{sizeof buffer};
        if (!ReadFile(pipe, buffer, wanted, &read, nullptr) || read == 0)
            return total;
        output.append(buffer, read);
        total += read;
    }
}

// The attributes of a start: the only handles the child may inherit, where it is to run as
// another process's child, that parent, and the mitigations it runs with, if any.
class AttributeList {
  public:
    AttributeList() = default;
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        if (initialized_)
            DeleteProcThreadAttributeList(list());
    }

    // `handles`, `parent` and `mitigations` must stay alive and unchanged until the process is
    // created. On failure, GetLastError() tells why.
    bool init(const std::vector<HANDLE>& handles, const HANDLE* parent,
              const DWORD64* mitigations) {
        const DWORD count = 1 + (parent != nullptr ? 1 : 0) + (mitigations != nullptr ? 1 : 0);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.resize(size);
        if (!InitializeProcThreadAttributeList(list(), count, 0, &size))
            return false;
        initialized_ = true;
        if (parent != nullptr &&
            !UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS,
                                       const_cast<HANDLE*>(parent), sizeof(HANDLE), nullptr,
                                       nullptr)) {
            return false;
        }
        // One 64-bit word: every policy asked for lies in the first.
        if (mitigations != nullptr &&
            !UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY,
                                       const_cast<DWORD64*>(mitigations), sizeof(DWORD64), nullptr,
                                       nullptr)) {
            return false;
        }
        return UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         const_cast<HANDLE*>(handles.data()),
                                         handles.size() * sizeof(HANDLE), nullptr, nullptr);
    }

    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

  private:
    std::vector<std::byte> storage_;
    bool initialized_ = false;
};

// A copy of one of our handles inside another process, closed there again when this ends. A
// child started under another parent inherits from that parent's handle table, so what it is
// to inherit must first be placed there; the copy lives only for the start. (Should we die in
// between, the other process keeps a handle to the null device, which gives nobody anything.)
class RemoteHandle {
  public:
    RemoteHandle(HANDLE process, HANDLE ours) : process_(process) {
        if (!DuplicateHandle(GetCurrentProcess(), ours, process, &remote_, 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
            remote_ = nullptr;
        }
    }
    RemoteHandle(const RemoteHandle&) = delete;
    RemoteHandle& operator=(const RemoteHandle&) = delete;
    ~RemoteHandle() {
        if (remote_ == nullptr)
            return;
        // Brought back and closed here: Wine does not close a source when no target is named.
        HANDLE back = nullptr;
        if (DuplicateHandle(process_, remote_, GetCurrentProcess(), &back, 0, FALSE,
                            DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS)) {
            CloseHandle(back);
        }
    }
    HANDLE get() const { return remote_; }

  private:
    HANDLE process_;
    HANDLE remote_ = nullptr;
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      process_(std::exchange(other.process_, kNoHandle)),
      stdoutPipe_(std::exchange(other.stdoutPipe_, kNoHandle)),
      output_(std::move(other.output_)),
      tokenSource_(other.tokenSource_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        closeStored(process_);
        closeStored(stdoutPipe_);
        id_ = std::exchange(other.id_, 0);
        process_ = std::exchange(other.process_, kNoHandle);
        stdoutPipe_ = std::exchange(other.stdoutPipe_, kNoHandle);
        output_ = std::move(other.output_);
        tokenSource_ = other.tokenSource_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    closeStored(stdoutPipe_);
    closeStored(process_);
}

Result<ExitStatus> ChildProcess::wait() {
    if (process_ == kNoHandle)
        return fail("wait: no process");

    // Drain the pipe before waiting: a child that fills the pipe's buffer blocks until it is
    // read, and would never end. The read ends when the child (and any grandchild holding the
    // write end) has closed it.
    MaybeError readError;
    if (stdoutPipe_ != kNoHandle) {
        char buffer[64 * 1024];
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(fromStored(stdoutPipe_), buffer, sizeof buffer, &read, nullptr)) {
                const DWORD error = GetLastError();
                if (error != ERROR_BROKEN_PIPE)
                    readError = windows::systemError("read stdout", error);
                break;
            }
            if (read == 0)
                break;
            output_.append(buffer, read);
        }
        // Also unblocks a child still writing after a failed read.
        closeStored(stdoutPipe_);
    }

    if (WaitForSingleObject(fromStored(process_), INFINITE) != WAIT_OBJECT_0) {
        return fail(lastError("wait"));
    }
    if (readError)
        return fail(*readError);
    return exitStatusOf(fromStored(process_));
}

Result<std::optional<ExitStatus>> ChildProcess::waitFor(std::chrono::milliseconds limit) {
    if (process_ == kNoHandle)
        return fail("wait: no process");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A capturing child must not stall on a full pipe meanwhile: take what it wrote, look
        // again at once while it keeps writing, and wait only in short slices otherwise.
        const bool capturing = stdoutPipe_ != kNoHandle;
        const bool gotOutput = capturing && readAvailable(fromStored(stdoutPipe_), output_) > 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const auto pause = gotOutput   ? std::chrono::milliseconds(0)
                           : capturing ? std::chrono::milliseconds(20)
                                       : std::chrono::milliseconds(std::chrono::hours(24));
        const auto slice = std::clamp(left, std::chrono::milliseconds(0), pause);
        switch (WaitForSingleObject(fromStored(process_), static_cast<DWORD>(slice.count()))) {
            case WAIT_OBJECT_0: {
                if (capturing)
                    readAvailable(fromStored(stdoutPipe_), output_);
                Result<ExitStatus> status = exitStatusOf(fromStored(process_));
                if (!status)
                    return fail(status.error());
                return std::optional<ExitStatus>(std::move(*status));
            }
            case WAIT_TIMEOUT:
                if (left <= slice)
                    return std::optional<ExitStatus>();
                break;
            default:
                return fail(lastError("wait"));
        }
    }
}

void ChildProcess::terminate() {
    // Fails harmlessly when the child has already ended.
    if (process_ != kNoHandle)
        TerminateProcess(fromStored(process_), 1);
}

namespace {

struct CreatedProcess {
    UniqueHandle process;
    DWORD id = 0;
};

// Creates a process whose standard streams are the null device - or `output` for standard
// output - and which inherits no other handle of ours. With `user`, it runs as the desktop
// user: as a child of their process, or with their token. With `job`, it runs in that job from
// its first instruction on, and with `mitigations` under those. Returns the Windows error code on
// failure.
std::expected<CreatedProcess, DWORD> createChild(
    const std::wstring& application, std::wstring& commandLine, bool hideWindow, HANDLE output,
    DWORD flags, const wchar_t* directory, const windows::DesktopUser* user, HANDLE job = nullptr,
    MitigationPolicy mitigations = 0) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                       OPEN_EXISTING, 0, nullptr));
    if (!nul)
        return std::unexpected(GetLastError());

    // Under another parent the child inherits from the parent's handles: ours are copied there.
    const HANDLE parent = user != nullptr && user->parent ? user->parent.get() : nullptr;
    std::optional<RemoteHandle> remoteNul;
    HANDLE streams = nul.get();
    if (parent != nullptr) {
        if (output != nullptr)
            return std::unexpected(ERROR_NOT_SUPPORTED);
        remoteNul.emplace(parent, nul.get());
        if (remoteNul->get() == nullptr)
            return std::unexpected(GetLastError());
        streams = remoteNul->get();
    }

    // Inheritance takes every inheritable handle of the process - a listening socket too -
    // unless this list names exactly the ones to pass on (each once: a repeated handle makes
    // the creation fail).
    std::vector<HANDLE> inherited{streams};
    if (output != nullptr)
        inherited.push_back(output);
    const DWORD64 policy = mitigations;
    AttributeList attributes;
    if (!attributes.init(inherited, parent != nullptr ? &parent : nullptr,
                         mitigations != 0 ? &policy : nullptr))
        return std::unexpected(GetLastError());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    if (hideWindow) {
        startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        startup.StartupInfo.wShowWindow = SW_HIDE;
    }
    startup.StartupInfo.hStdInput = streams;
    startup.StartupInfo.hStdOutput = output != nullptr ? output : streams;
    startup.StartupInfo.hStdError = streams;
    startup.lpAttributeList = attributes.list();

    void* environment = user != nullptr ? user->environment.get() : nullptr;
    if (environment != nullptr)
        flags |= CREATE_UNICODE_ENVIRONMENT;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    // Into the job before it runs: suspended, assigned, then let go.
    if (job != nullptr)
        flags |= CREATE_SUSPENDED;

    PROCESS_INFORMATION created{};
    BOOL ok = FALSE;
    if (user != nullptr && user->token) {
        // The token may belong to another session (SYSTEM starting for the console user): the
        // child belongs on that user's interactive desktop.
        wchar_t desktop[] = L"winsta0\\default";
        startup.StartupInfo.lpDesktop = desktop;
        ok = CreateProcessAsUserW(user->token.get(), application.c_str(), commandLine.data(),
                                  nullptr, nullptr, TRUE, flags, environment, directory,
                                  &startup.StartupInfo, &created);
    } else {
        ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                            environment, directory, &startup.StartupInfo, &created);
    }
    if (!ok)
        return std::unexpected(GetLastError());
    UniqueHandle process(created.hProcess);
    const UniqueHandle thread(created.hThread);
    if (job != nullptr) {
        // Assignment fails only where the setup itself runs in a job that forbids jobs below
        // it (whoever started us chose that, and answers for our processes). The tool then
        // runs outside ours rather than not at all: a tool that cannot run is a failed
        // install, for a protection the outer job may well give already.
        (void)AssignProcessToJobObject(job, process.get());
        if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
            const DWORD error = GetLastError();
            TerminateProcess(process.get(), 1);
            return std::unexpected(error);
        }
    }
    return CreatedProcess{std::move(process), created.dwProcessId};
}

}  // namespace

struct ChildProcessAccess {
    static ChildProcess make(CreatedProcess created, UniqueHandle pipe, TokenSource source) {
        ChildProcess child;
        child.id_ = created.id;
        child.process_ = toStored(created.process.release());
        child.stdoutPipe_ = pipe ? toStored(pipe.release()) : kNoHandle;
        child.tokenSource_ = source;
        return child;
    }
};

namespace windows {

Result<ChildProcess> spawnAs(const SpawnRequest& request, const DesktopUser* user) {
    const std::string context = "exec: \"" + request.program + "\"";
    const std::wstring program = toWide(request.program);
    Result<std::wstring> path = findProgram(program);
    if (!path)
        return fail(path.error());
    // The system folder as every child's working directory: never the setup's (often a user's
    // Downloads, where a planted DLL would be found by the child's search), never a folder the
    // child could be keeping from being removed.
    const Result<std::wstring> directory = systemDirectory();
    if (!directory)
        return fail(directory.error());
    // Only a child of ours can hand its output back through a pipe of ours.
    if (user != nullptr && request.captureStdout)
        return fail(context + ": output is only captured from a child with the setup's rights");

    std::vector<std::wstring> args;
    args.reserve(request.args.size());
    for (const std::string& arg : request.args) {
        // A NUL would end the command line early and silently drop what follows.
        if (arg.find('\0') != std::string::npos) {
            return fail(context + ": an argument holds a NUL character");
        }
        args.push_back(toWide(arg));
    }
    std::wstring commandLine = buildCommandLine(program, args);

    // A buffer of 64 KiB rather than the default page lets a chatty child run on between our
    // reads. The read end stays ours and uninheritable; only the write end goes to the child, and
    // our copy of it closes on return, so that the pipe ends when the child's copy closes.
    UniqueHandle pipeRead;
    UniqueHandle pipeWrite;
    if (request.captureStdout) {
        if (!CreatePipe(pipeRead.put(), pipeWrite.put(), nullptr, kPipeBuffer) ||
            !SetHandleInformation(pipeWrite.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            return fail(lastError("create stdout pipe"));
        }
    }

    // The child gets our environment (or the desktop user's own). A tool of ours runs in the
    // setup's job and ends with the setup. The desktop user's programs (the agents, the browser)
    // are meant to outlive it: they also leave any job the setup itself was started in (a
    // management tool's, which may end everything in it when the setup exits). A job that
    // forbids leaving refuses the start; the program then stays in it, as the self-removal does,
    // rather than not running at all.
    const HANDLE job = user == nullptr ? setupJob() : nullptr;
    DWORD flags = user != nullptr ? CREATE_BREAKAWAY_FROM_JOB : 0;
    const auto start = [&] {
        return createChild(*path, commandLine, request.hideWindow, pipeWrite.get(), flags,
                           directory->c_str(), user, job, request.mitigations);
    };
    auto created = start();
    if (!created && created.error() == ERROR_ACCESS_DENIED && flags != 0) {
        flags = 0;
        created = start();
    }
    // Under load Wine now and then refuses a start with ERROR_INTERNAL_ERROR that a second try
    // carries out; nothing was started, so trying again is safe.
    for (int retry = 0; !created && created.error() == ERROR_INTERNAL_ERROR && retry < 3; ++retry) {
        Sleep(100);
        created = start();
    }
    if (!created)
        return fail(systemError(context, created.error()));
    return ChildProcessAccess::make(std::move(*created), std::move(pipeRead),
                                    user != nullptr ? user->source : TokenSource::kSetup);
}

}  // namespace windows

Result<ChildProcess> spawnHidden(const SpawnRequest& request) {
    if (request.rights == ChildRights::kSetup)
        return windows::spawnAs(request, nullptr);
    auto user = windows::desktopUser();
    if (!user)
        return fail("exec: \"" + request.program + "\": " + user.error().text());
    return windows::spawnAs(request, &*user);
}

Status startDetachedCommand(const std::string& text) {
    // cmd.exe from System32 itself, not whatever %ComSpec% or the search path would name.
    const Result<std::wstring> system = windows::systemDirectory();
    if (!system)
        return fail(system.error());
    const std::wstring cmd = *system + L"\\cmd.exe";
    // No AutoRun commands of any profile; variables between ! expanded as each command runs.
    std::wstring commandLine = L"cmd.exe /D /V:ON /C " + toWide(text);

    // A console without a window, which the console tools that cmd runs share, so none of them
    // flashes one up; its own process group, so that no console signal of ours reaches it;
    // System32 as its working directory, so that it never holds on to a folder it is to remove;
    // and out of any job we run in, so that a job ending with us does not take it along.
    // Breaking away is refused when the job forbids it: then it stays in the job.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
    auto created = createChild(cmd, commandLine, true, nullptr, flags | CREATE_BREAKAWAY_FROM_JOB,
                               system->c_str(), nullptr);
    if (!created && created.error() == ERROR_ACCESS_DENIED) {
        created = createChild(cmd, commandLine, true, nullptr, flags, system->c_str(), nullptr);
    }
    if (!created)
        return fail(windows::systemError("start cmd.exe /D /V:ON /C " + text, created.error()));
    return {};
}

}  // namespace quelvar::platform
