// Other processes: those running from a file, and the children this program starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/mitigations.hpp"

namespace quelvar::platform {

// ---- programs running from a file ----------------------------------------------------------

struct RunningProgram {
    std::int64_t id = 0;
    std::size_t which = 0;  // the index, in the list asked for, of the file it runs from
};

// Processes other than this one that run from one of `images` (full paths; Windows ignores
// letter case). A process the system does not let this program inspect is not listed.
std::vector<RunningProgram> processesRunningFrom(const std::vector<std::string>& images);

// Ends the process `program.id` if it still runs from `image` (an id may have been given to
// another process since it was listed), and waits at most `limit` for its end. True when no
// process with that id runs from `image` any more.
bool endProgram(const RunningProgram& program, const std::string& image,
                std::chrono::milliseconds limit);

// ---- child processes -----------------------------------------------------------------------

// Whose rights a child runs with. The setup runs elevated, but only what changes the machine
// needs that: the agent programs and the browser get the rights they have at the user's next
// logon anyway, so that nothing a user can put beside them (a DLL in the install folder) or do
// with them (a browser's File > Open) gains administrator rights.
enum class ChildRights {
    // The setup's own token: the system tools, which must change the machine.
    kSetup,
    // The interactive desktop user's, not elevated. Where nobody is logged on, the child is not
    // started (spawnHidden fails).
    kDesktopUser,
};

// Whether a child with kDesktopUser rights can be started now: someone is logged on at the
// machine. Always, unless the program runs as LocalSystem while nobody is logged on (a
// management tool installing on a machine at its sign-in screen).
bool desktopUserPresent();

// Which token a started child was actually given.
enum class TokenSource {
    kSetup,           // the setup's own
    kShellUser,       // the desktop shell's, whose process became the child's parent
    kSessionUser,     // the session user's, asked of Terminal Services (when we run as SYSTEM)
    kRestrictedCopy,  // the setup's own, with Administrators deny-only and medium integrity
};

struct SpawnRequest {
    // A bare tool name ("reg", "powershell"), taken from the system folder alone - never from
    // the search path or the current directory - or a full path.
    std::string program;
    // Passed one by one; quoted by the platform's rules where needed.
    std::vector<std::string> args;
    // Standard output goes to a pipe that wait() drains; otherwise to the null device. Only
    // for children with the setup's rights.
    bool captureStdout = false;
    // Asks Windows to show the child's window hidden. Only the browser launch turns it off: the
    // launcher passes its own show state on to the browser it opens.
    bool hideWindow = true;
    ChildRights rights = ChildRights::kSetup;
    // Mitigations Windows applies to the child from its first instruction on (the lists are in
    // platform/mitigations.hpp); none by default. The native stand-in layer has none to apply.
    MitigationPolicy mitigations = 0;
};

struct ExitStatus {
    bool success = false;  // exited normally with code 0
    std::string text;      // "exit status 1", or how the process ended otherwise
};

// A started child process. The window is hidden, the standard streams are on the null device
// (or the capture pipe), the child inherits no other handle of this process, and its working
// directory is the system folder (never the setup's, often a user's Downloads). Destroying the
// object releases the handle; it never stops the child.
class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    std::int64_t id() const { return id_; }
    // The token the child was started with (the native stand-in layer has one user: kSetup).
    TokenSource tokenSource() const { return tokenSource_; }

    // Blocks until the child has ended; with a capture pipe, reads it to its end first.
    Result<ExitStatus> wait();
    // What the capture pipe delivered (complete once wait() has returned).
    const std::string& output() const { return output_; }
    // Waits at most `limit`; absent while the child still runs.
    Result<std::optional<ExitStatus>> waitFor(std::chrono::milliseconds limit);
    // Forcibly ends the child.
    void terminate();

  private:
    // Each platform layer fills in what it started.
    friend struct ChildProcessAccess;
    std::int64_t id_ = 0;
    std::intptr_t process_ = -1;  // process handle (Windows) or pid (POSIX)
    std::intptr_t stdoutPipe_ = -1;
    std::string output_;
    TokenSource tokenSource_ = TokenSource::kSetup;
};

Result<ChildProcess> spawnHidden(const SpawnRequest& request);

// Starts "cmd.exe /D /V:ON /C <text>" with `text` passed exactly as it is (no quoting of its
// own), hidden and detached from this process, without waiting: no AutoRun commands, and
// !name! expanded when the command using it runs. Used for the self-removal after an
// uninstall, which must run after this process has ended.
Status startDetachedCommand(const std::string& text);

// The folder the system's own tools come from, which is also every child's working directory
// (System32 on Windows).
Result<std::string> systemFolder();

// The file spawnHidden starts for `program`: a bare tool name in the system folder, a full
// path as given.
Result<std::string> locateProgram(std::string_view program);

}  // namespace quelvar::platform
