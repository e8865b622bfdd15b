// End-to-end test harness: runs the Windows build of QuelvarSetup under Wine, in a prefix of its
// own per test, and lets the test look at what it did from the host.
//
// One template prefix is prepared per test run (wineboot takes about ten seconds); each test
// works on a copy of it, keeps one wineserver alive while it works and ends every Wine process
// of the copy when it is done. The copy has no drive that maps the host's file system.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quelvar::e2e {

using namespace std::chrono_literals;

// A setting of the program under test: the environment's value when it names another build of
// the program (the release program, with settings of its own), else the Windows build's.
inline std::string programSetting(const char* name, const char* windowsBuild) {
    const char* value = std::getenv(name);
    return value && *value ? value : windowsBuild;
}

// What the program was configured with (the Windows build's read from its CMake cache).
inline const std::string kSiteOrigin =
    programSetting("QUELVAR_E2E_SITE_ORIGIN", QUELVAR_E2E_SITE_ORIGIN);
inline const std::string kApiBase = programSetting("QUELVAR_E2E_API_BASE", QUELVAR_E2E_API_BASE);

inline constexpr int kFirstWizardPort = 7422;
inline constexpr int kLastWizardPort = 7430;

// Where the program and the stand-ins live inside a prefix. The stand-ins for Windows tools
// replace the tools themselves in the system folder; C:\standins is first on the program's PATH
// and holds decoys, with C:\setup, its own and working directory: a recording stand-in under
// each tool's name, which no start may ever reach.
inline constexpr std::string_view kSetupDir = R"(C:\setup)";
inline constexpr std::string_view kSetupExe = R"(C:\setup\QuelvarSetup.exe)";
inline constexpr std::string_view kStandinDir = R"(C:\standins)";
inline constexpr std::string_view kSystemDir = R"(C:\windows\system32)";
inline constexpr std::string_view kSetupLog = R"(C:\ProgramData\Quelvar\setup.log)";
// The program that presses a message box's button, as a user would (tests/standins/).
inline constexpr std::string_view kCloseBox = R"(C:\standins\close_message_box.exe)";

// The Windows build tree whose programs the tests run.
inline const std::string kWindowsBuild = QUELVAR_E2E_WINDOWS_BUILD;

// A host file's bytes; empty when it cannot be read.
std::string slurp(const std::string& path);

// The messages of a setup log's text, each line's timestamp checked and removed (a line without
// one comes back marked "<no timestamp> "); a log that ends inside a line is a test failure.
std::vector<std::string> logMessages(const std::string& log);

// The lines a program printed on its console, "\r\n" ends removed.
std::vector<std::string> outputLines(const std::string& output);

// A host process started with its standard output and error in files (never pipes: Wine's
// background processes can keep a pipe open and its reader would hang).
class HostProcess {
  public:
    HostProcess() = default;
    HostProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                const std::string& workDir, const std::string& outFile, const std::string& errFile);
    HostProcess(HostProcess&& other) noexcept;
    HostProcess& operator=(HostProcess&& other) noexcept;
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    ~HostProcess();  // kills and reaps a process that still runs

    // The exit code once the process has ended within `limit` (128 + signal number when a signal
    // ended it); nothing while it still runs.
    std::optional<int> waitExit(std::chrono::milliseconds limit);
    bool running() { return !waitExit(0ms).has_value(); }
    void kill();

    const std::string& outFile() const { return outFile_; }
    const std::string& errFile() const { return errFile_; }

  private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    std::string outFile_, errFile_;
};

struct CommandResult {
    int exitCode = -1;  // -1 when the command did not end in time (it is killed then)
    bool timedOut = false;
    std::string out;
    std::string err;
};

// The wizard page's address as the program hands it to the browser.
struct WizardLink {
    int port = 0;
    std::string token;
};

// Reads "<origin>/setup?port=<decimal>&token=<64 lowercase hex digits>"; nothing when the URL
// has any other shape.
std::optional<WizardLink> parseWizardURL(const std::string& url,
                                         const std::string& origin = kSiteOrigin);

// Whether a port of 127.0.0.1 can be listened on (connections lingering in TIME_WAIT do not
// count as an owner).
bool loopbackPortFree(int port);

// Prepares the template prefix (once per run: the CTest fixture calls it with fresh = true) or
// removes it. The template is QUELVAR_E2E_TEMPLATE when that is set (then it is reused when
// ready and never removed), otherwise a folder of the build tree.
void prepareTemplate(bool fresh);
void removeTemplate();

// The fixture: a fresh prefix per test, and the program started in it on request.
class WineSandbox : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& prefix() const { return prefix_; }
    // The host path of a path on the prefix's drive C: (C:\x\y → <prefix>/drive_c/x/y).
    std::string hostPath(std::string_view windowsPath) const;
    std::string readWindowsFile(std::string_view windowsPath) const;
    bool exists(std::string_view windowsPath) const;
    // The names in a folder of the prefix (none when it is missing).
    std::set<std::string> entries(std::string_view windowsPath) const;

    // Copies the program to C:\setup, puts the stand-in rundll32 in place of the system's and
    // the decoys in C:\standins and C:\setup, then starts the program in the background with
    // C:\standins first on its PATH and C:\setup as its working directory.
    void startSetup(const std::vector<std::string>& args = {});
    // Starts another copy of the program already in the prefix (the installed one) as startSetup
    // does, counted among the started programs.
    void startProgram(std::string_view windowsExe, const std::vector<std::string>& args);
    // The Windows program that startSetup copies to C:\setup, when a test needs another build
    // of it (the one that can be cut off at named points); before the first start only.
    void useSetupProgram(const std::string& exeOnHost) { setupOnHost_ = exeOnHost; }
    const std::string& setupProgram() const { return setupOnHost_; }
    // Ends the `nth` started program (1: the first) at once, as Task Manager's "End task" does;
    // its exit code.
    std::optional<int> killSetup(std::size_t nth);
    // Waits for the `nth` started program to end; its exit code, or nothing in time.
    std::optional<int> waitSetupExit(std::size_t nth, std::chrono::milliseconds limit);
    // Puts a stand-in (a program of the Windows build) in place of the system's tool `name`
    // ("rundll32"), where Wine runs it rather than its own built-in one.
    void replaceSystemTool(const std::string& standinOnHost, const std::string& name);
    // Waits for the most recently started program to end; its exit code, or nothing in time.
    std::optional<int> waitSetupExit(std::chrono::milliseconds limit);
    // What the most recently started program wrote to standard output and error.
    std::string setupOutput() const;

    // Every start of the recording stand-in that lives in `dir`, each as its argument list.
    std::vector<std::vector<std::string>> browserCalls(std::string_view dir = kSystemDir) const;
    // Waits until the stand-in in the system folder has been started `count` times and returns
    // the arguments of the last of those starts; nothing when that does not happen in time, when
    // the program ends first, or when a decoy is started (a failure of its own).
    std::optional<std::vector<std::string>> waitForBrowserCall(
        std::size_t count = 1, std::chrono::milliseconds limit = 60s);

    // Runs a Windows command in the prefix (e.g. {"reg", "query", "HKLM\\..."}) and waits.
    CommandResult runWindows(const std::vector<std::string>& args,
                             std::chrono::milliseconds limit = 60s);
    // Runs a program of the host and waits; `env` is added to this process's environment.
    CommandResult runHost(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          std::chrono::milliseconds limit);

  private:
    std::string nextLogName(const std::string& what);

    std::string setupOnHost_;
    std::string root_;    // the test's own temporary folder
    std::string prefix_;  // root_/prefix
    std::vector<HostProcess> setups_;
    int logCounter_ = 0;
};

}  // namespace quelvar::e2e
