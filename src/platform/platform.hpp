// The one boundary between the portable setup code and the operating system. Everything the
// program asks of the OS goes through these functions; each OS has its own folder of
// implementations (windows/ for the product, linux/ for the native test build).
//
// Texts are UTF-8 on this side of the boundary; the Windows side converts to UTF-16.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace quelvar::platform {

// ---- program start -------------------------------------------------------------------------

// Restricts the DLL search of the process to System32 (the program runs elevated from a
// user's Downloads folder, where a planted DLL must never load). No-op where it does not apply.
void hardenLibrarySearch();

// The command-line arguments after the program name, in UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Full path of the running program's file.
Result<std::string> executablePath();

// ---- randomness, identity, time ------------------------------------------------------------

// Fills `out` from the operating system's cryptographic random source.
Status fillRandom(std::span<unsigned char> out);

// The computer's physical DNS host name; absent when it cannot be read.
std::optional<std::string> physicalHostName();

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime localNow();

// ---- files ---------------------------------------------------------------------------------

// Creates a directory with every missing parent; an existing directory is success.
Status createDirectories(const std::string& path);

// The directory part of a path (everything before the last separator); empty when none.
std::string parentDirectory(const std::string& path);

// `name` inside `directory`, joined with the platform's separator.
std::string childPath(const std::string& directory, std::string_view name);

// Whether anything, a link included, has this name.
bool exists(const std::string& path);

// Opens the file for appending (creating it if missing), writes `bytes` in one write, closes.
// Writes nothing through a link: neither the file nor its directory may be one, and the file
// may have no second name.
Status appendToFile(const std::string& path, std::string_view bytes);

// Reads a whole file; more than `limit` bytes is an error, found before they are read.
Result<std::string> readFile(const std::string& path,
                             std::size_t limit = std::numeric_limits<std::size_t>::max());

// Moves a file over another, replacing it.
Status replaceFile(const std::string& from, const std::string& to);

// Deletes a file; a missing file is success.
Status removeFile(const std::string& path);

// An entry that a tree removal left in place, and why.
struct TreeLeftover {
    std::string path;
    Error why;
};

// Removes a directory with everything in it, going on past entries it cannot remove; a missing
// directory counts as removed. No link is followed and no path is built to reach an entry: its
// folder is held from its listing to its last delete, each entry is opened relative to that
// folder and checked through its own handle to be the very entry listed before it is entered or
// deleted (anything put at its name since stays), and a link is removed itself. A folder that
// cannot be deleted (a process works in it) is still entered and emptied. Returns what stayed, each
// where it first failed: a folder that stays only because something inside it stayed is not listed
// again.
std::vector<TreeLeftover> removeTree(const std::string& path);

// Called by a tree removal with each entry's path after its folder was listed and before the
// entry is opened: tests put something else at the name there, as an attacker racing the
// removal would. Does nothing in the program.
inline std::function<void(const std::string& path)>& treeRemovalHook() {
    static std::function<void(const std::string&)> hook = [](const std::string&) {};
    return hook;
}

// Replaces the file's content as a whole: the bytes go to a temporary file in the same
// directory, are flushed to disk, and the temporary file then takes the file's name. A reader
// sees the old content or the new one, never a part; a crash never leaves no file. Refused when
// the directory is a link.
Status writeFileAtomically(const std::string& path, std::string_view bytes);

// ---- folders the program trusts, and protected placement ----------------------------------
//
// The program runs elevated but works in folders that ordinary users may write in. What it
// places there for elevated use must be unchangeable by them from before it is checked until it
// stands in its place, and no link a user planted may redirect what the program creates, writes
// or deletes. Owners and access lists are given as SDDL texts (Windows' own notation).

struct DirectorySecured {
    // The directory is real and was not reached through a link, but its owner and access list
    // could not be set.
    MaybeError accessError;
};

// Makes `path` a real directory the program can trust: a link or mount point standing in its
// place is removed (never followed) and a real directory made; a new directory gets
// `accessList` as it is created, an existing one gets it (owner included) through a handle that
// keeps it from being renamed meanwhile. The parent must exist. An error means there is no
// directory at `path` that the program may use.
Result<DirectorySecured> secureDirectory(const std::string& path, const std::string& accessList);

// Creates a new directory with `accessList` given in the same call. Fails when anything,
// directory or link included, already has that name: such a folder is never reused.
Status createPrivateDirectory(const std::string& path, const std::string& accessList);

// What stands at a path, judged without following a link there.
enum class EntryType { missing, directory, link, other };
EntryType entryTypeAt(const std::string& path);

// Deletes the link at `path` itself, through a handle on the link; refused where the system
// cannot open the link without following it (Wine), and when `path` is not a link.
Status removeLinkItself(const std::string& path);

// Where a file or folder is on its volume; it stays the same across renames.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// A real directory (never reached through a link) held open without delete sharing: while held,
// nobody can rename it or put another in its place. How much is asked for decides who else may
// keep it open: a process whose working directory it is (a console window) holds it without
// admitting DELETE, so opening `forMove` fails then, while `forList` and `forAccess` succeed.
class HeldDirectory {
  public:
    enum class Purpose {
        forList,    // list it and read its owner and list
        forAccess,  // also set its owner and list
        forMove,    // also rename or delete it
    };
    static Result<HeldDirectory> open(const std::string& path, Purpose purpose);

    HeldDirectory() = default;
    HeldDirectory(HeldDirectory&& other) noexcept
        : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}
    HeldDirectory& operator=(HeldDirectory&& other) noexcept {
        if (this != &other) {
            close();
            path_ = std::move(other.path_);
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;
    ~HeldDirectory() { close(); }

    // Where the directory is now.
    const std::string& path() const { return path_; }
    Result<FileIdentity> identity() const;
    // Whether its owner, group and list, read back through the handle, are exactly those of
    // `accessList` (false wherever they cannot be read faithfully, as under Wine).
    bool carries(const std::string& accessList) const;
    // Sets owner, group and list (inheritance off) through the handle; nothing below changes.
    Status applyAccess(const std::string& accessList);
    // Renames the held directory to `destination` in the same volume; never replaces anything.
    Status moveTo(const std::string& destination);
    // The names inside, read through the handle.
    Result<std::vector<std::string>> entries() const;
    // Moves the entry `name` of this directory into `destination` under the same name, by
    // handle on both sides: never through a link (a link is refused and stays), never over
    // anything already there.
    Status moveEntryInto(const std::string& name, const HeldDirectory& destination) const;
    // Deletes the held directory (held `forMove`); fails when anything is left inside.
    Status removeEmpty();
    // Removes the entry `name` of this directory and everything below it as removeTree does,
    // each entry opened relative to the folder that holds it, from this one down, never by a
    // path. Returns what stayed; a name that is not there counts as removed.
    std::vector<TreeLeftover> removeEntryTree(const std::string& name) const;
    // What the entry `name` of this directory is, and its file index, as the directory itself
    // shows them (a link's own index, never its target's).
    EntryType entryTypeOf(const std::string& name) const;
    std::optional<std::uint64_t> entryIndexOf(const std::string& name) const;
    void close();

  private:
    std::string path_;
    std::intptr_t handle_ = -1;
};

// A plain file held open so that, while held, nobody else may write, delete or rename it (the
// sharing mode admits readers only). What is checked through it is what is placed.
class HeldFile {
  public:
    // Refuses a link, a directory, and a file with more than one name.
    static Result<HeldFile> open(const std::string& path);

    HeldFile() = default;
    HeldFile(HeldFile&& other) noexcept
        : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}
    HeldFile& operator=(HeldFile&& other) noexcept {
        if (this != &other) {
            close();
            path_ = std::move(other.path_);
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() { close(); }

    // Where the file is now.
    const std::string& path() const { return path_; }
    // Sets owner and access list (inheritance off) through the handle.
    Status applyAccess(const std::string& accessList);
    // The Authenticode signature of the held file, verified by Windows through the handle, and
    // the subject name of the signing certificate.
    Result<std::string> verifiedSigner() const;
    // Renames the held file to `destination`, replacing a file there; the file stays held.
    Status moveTo(const std::string& destination);
    // Lets the file go.
    void close();

  private:
    std::string path_;
    std::intptr_t handle_ = -1;
};

// For tests: the owner and access list this program last gave a file or directory, in SDDL;
// absent where the system cannot tell them faithfully (Windows answers for its own descriptors,
// in its own normal form, and Wine makes them up).
std::optional<std::string> appliedAccessList(const std::string& path);

// ---- the program's own file ---------------------------------------------------------------
//
// The setup copy that Add/Remove Programs later runs elevated must be this very program's bytes.
// Its file may sit where a user can rename it (their Downloads), and a running program's file can
// be renamed away and another file put under its name. So it is read only through a handle opened
// at start that admits readers only (from then on nobody can write, rename or delete the file
// while this process lives; another copy of the program can still start from it), and only once
// the held file is proven to be the one this process runs from.

struct OwnImage {
    std::string path;   // where the held file was opened: the path the program was started from
    std::string bytes;  // its whole content, read through the held handle
};

// Opens and holds the running program's own file for the rest of the process's life, and proves
// that it is the running image. Called first thing at start; later calls change nothing.
void holdOwnImage();

// The held own file and its bytes (holding it first if that has not happened yet); an error when
// it could not be held, is not the running image, or cannot be read.
Result<OwnImage> ownImage();

// Gives the held own file an owner and access list through a handle on that same file, never by
// path. For a program that runs from its installed place and so cannot be replaced.
Status protectOwnImage(const std::string& accessList);

// Whether the file at `path` is the image this process runs from, by the proof ownImage relies
// on. For tests.
Status provesRunningImage(const std::string& path);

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

// ---- machine-wide state ---------------------------------------------------------------------
//
// What one run of the program leaves for the next, and the one operation at a time that every
// process of it on the machine shares. Both live where only administrators can write or open
// them: a user who could change the record could steer what the next elevated run moves or
// deletes, and one who could hold the lock could stop every install.

// A text value `name` under `key` of the machine's own registry (HKEY_LOCAL_MACHINE, 64-bit
// view, on Windows: only administrators and SYSTEM write there). Absent when the key or the
// value is missing.
Result<std::optional<std::string>> readMachineValue(const std::string& key,
                                                    const std::string& name);

// Writes the value in one piece (a reader sees the old text or the new, never a mix), making
// the key when missing, and has it on disk before returning. The key is closed to everyone but
// administrators and SYSTEM, for reading too: a value may hold a secret.
Status writeMachineValue(const std::string& key, const std::string& name, std::string_view text);

// Deletes the value, then the key when nothing is left in it, and has that on disk before
// returning. A missing value or key is success.
Status deleteMachineValue(const std::string& key, const std::string& name);

// Has what was written to this account's own registry (HKEY_CURRENT_USER, where the system's
// tools that this program starts write the autostart values) on disk before returning, so that
// a record written after it never counts on a value a power cut could still take away.
Status flushUserRegistry();

// Held by one process of this program at a time, machine-wide, across sessions; released when
// the object ends or the process dies. Only administrators can open the object behind it, so an
// ordinary user can neither hold it nor squat its name. Take and release it on one thread (on
// Windows the object is a mutex, which only its owning thread can release).
class OperationLock {
  public:
    // The lock when nobody holds it; absent (without waiting) when another process, or another
    // task of this one, holds it; an error when it cannot be made or opened at all. Within one
    // process a second take is absent whichever thread asks, the taking thread included.
    static Result<std::optional<OperationLock>> tryTake();

    OperationLock(OperationLock&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)),
          abandoned_(other.abandoned_),
          scope_(std::exchange(other.scope_, -1)) {}
    OperationLock& operator=(OperationLock&&) = delete;
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;
    ~OperationLock();

    // Whether the previous holder died holding it (its operation was cut off). Only Windows
    // tells, and only when the object outlived that holder, that is when another process had it
    // open at the time (one trying to take it): once its last holder is gone the object goes
    // too, and the next take finds a fresh one. What was cut off is told by the record a run
    // leaves, not by this.
    bool wasAbandoned() const { return abandoned_; }

  private:
    OperationLock(std::intptr_t handle, bool abandoned, std::intptr_t scope = -1)
        : handle_(handle), abandoned_(abandoned), scope_(scope) {}
    std::intptr_t handle_ = -1;
    bool abandoned_ = false;
    // What must stay open while the lock is held, besides the lock itself (on Windows, the
    // private namespace its name lives in).
    std::intptr_t scope_ = -1;
};

// A process as a later run can tell it: its id, and when it started (an id alone is given to
// another process once its own has ended). Records of work under way carry it, so that a run
// never heals what a live one is still doing.
struct RunIdentity {
    std::uint32_t process = 0;
    std::uint64_t started = 0;  // in the system's own unit; only compared, never shown

    bool operator==(const RunIdentity&) const = default;
};
RunIdentity currentRun();

// Whether the process `run` names still runs. True when that cannot be told (a process this
// program may not look into): a caller deciding whether it may touch another run's work must
// never guess that it ended.
bool runStillAlive(const RunIdentity& run);

// Has a file's data on disk before returning (a rename that follows cannot come back after a
// power cut pointing at a file with no data). The file must be closed to other writers.
Status flushFileToDisk(const std::string& path);

// ---- tasks ---------------------------------------------------------------------------------

// Runs `task` on a thread of its own that nobody waits for. (Detached std::threads of the mingw
// runtime are unreliable under load: some never run, some start without their argument.)
Status runDetached(std::function<void()> task);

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

// ---- the account, and a file that holds a secret --------------------------------------------

// The account this process runs as, as a SID text ("S-1-5-18" when the machine's own account,
// LocalSystem, runs it: a management tool's agent).
Result<std::string> processUserSid();

inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";

// One entry of a file's access list that grants something, with the Windows access mask bits.
struct AccessGrant {
    std::string sid;
    std::string name;  // "DOMAIN\account" when the system can name it; empty otherwise
    std::uint32_t rights = 0;
};

// Who may do what with a file: its owner (who may always change the list) and the entries that
// grant access to the file itself. Deny entries are not listed: a reader judging exposure from
// the grants alone can only err on the side of refusing.
struct FileAccess {
    std::string owner;
    std::string ownerName;
    bool noAccessList = false;  // a missing list lets everyone do everything
    std::vector<AccessGrant> grants;
};

struct SecretFile {
    FileAccess access;
    std::string content;
};

// Opens a file that holds a secret: never through a link, and while it is open nobody else may
// write, delete or rename it. Reads its owner and access list through that handle and then,
// through the same handle, its content, so what is judged is what is read. More than `limit`
// bytes is an error, found before they are read.
Result<SecretFile> readSecretFile(const std::string& path, std::size_t limit);

// ---- the console of whoever started the program ---------------------------------------------

// Connects the program's lines to where the one who started it reads them: the standard output
// it was handed (a management tool's pipe or file), else the console of the process that
// started it (cmd, PowerShell, a remote shell). The program has no console of its own. False
// when there is neither (started from Explorer, or by a tool that keeps no output).
bool connectParentOutput();

// Writes `line` and a line break to what connectParentOutput connected; nothing when it
// connected nothing. Safe from any thread; a line is never split by another.
void writeOutputLine(std::string_view line);

// ---- user interface -----------------------------------------------------------------------

// A modal message box without an owner window, with the single button OK; returns when the
// user closes it. The error icon when `error`, the information icon otherwise.
void showMessageBox(const std::string& title, const std::string& text, bool error);

// ---- process end ---------------------------------------------------------------------------

// Ends the whole process at once with `code`; nothing is cleaned up and no other task runs.
[[noreturn]] void exitNow(int code);

}  // namespace quelvar::platform
