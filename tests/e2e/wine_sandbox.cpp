#include "e2e/wine_sandbox.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quelvar::e2e {
namespace fs = std::filesystem;

namespace {

const std::string kSetupExeOnHost = programSetting("QUELVAR_E2E_SETUP_EXE", QUELVAR_E2E_SETUP_EXE);
const std::string kRundll32OnHost = QUELVAR_E2E_RUNDLL32;
constexpr const char* kReadyMarker = ".quelvar-template-ready";
constexpr const char* kCallsFile = "rundll32-calls.txt";
// The tools the program starts, by the names a search along PATH or in the current directory
// would find a planted copy under.
constexpr const char* kToolNames[] = {"rundll32", "powershell", "reg", "taskkill",
                                      "sc",       "icacls",     "cmd"};

// Mono and Gecko would offer their installers; the menu builder writes into the host user's
// desktop menus; the URL launcher would hand a URL to the host's browser if anything ever
// reached the real rundll32.
constexpr const char* kDllOverrides = "mscoree,mshtml=;winemenubuilder.exe=d;winebrowser.exe=d";

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::map<std::string, std::string> wineEnv(const std::string& prefix) {
    const char* debug = std::getenv("WINEDEBUG");
    return {{"WINEPREFIX", prefix},
            {"WINEDEBUG", debug != nullptr ? debug : "-all"},
            {"WINEDLLOVERRIDES", kDllOverrides}};
}

CommandResult runToEnd(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env, const std::string& workDir,
                       const std::string& logBase, std::chrono::milliseconds limit) {
    HostProcess process(argv, env, workDir, logBase + ".out", logBase + ".err");
    CommandResult result;
    if (auto code = process.waitExit(limit)) {
        result.exitCode = *code;
    } else {
        process.kill();
        result.timedOut = true;
    }
    result.out = slurp(process.outFile());
    result.err = slurp(process.errFile());
    return result;
}

std::string describe(const std::vector<std::string>& argv, const CommandResult& r) {
    std::string text;
    for (const auto& a : argv)
        text += a + ' ';
    text += r.timedOut ? "(timed out)" : "(exit " + std::to_string(r.exitCode) + ")";
    return text + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

void runOrThrow(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                const std::string& workDir, const std::string& logBase,
                std::chrono::milliseconds limit) {
    const CommandResult r = runToEnd(argv, env, workDir, logBase, limit);
    if (r.timedOut || r.exitCode != 0)
        throw std::runtime_error("failed: " + describe(argv, r));
}

// Ends every Wine process of a prefix and waits until its wineserver has saved the registry and
// gone, so that the prefix can be removed.
void endWine(const std::string& prefix, const std::string& logBase) {
    const auto env = wineEnv(prefix);
    runToEnd({"wineserver", "-k"}, env, "/", logBase + "-kill", 60s);
    runToEnd({"wineserver", "-w"}, env, "/", logBase + "-wait", 60s);
}

bool userTemplate() {
    const char* path = std::getenv("QUELVAR_E2E_TEMPLATE");
    return path != nullptr && *path != '\0';
}

std::string templatePath() {
    return userTemplate() ? std::getenv("QUELVAR_E2E_TEMPLATE") : QUELVAR_E2E_TEMPLATE_DEFAULT;
}

// Serialises template work between test processes that start at the same time.
class TemplateLock {
  public:
    TemplateLock() {
        const fs::path path = templatePath() + ".lock";
        fs::create_directories(path.parent_path());
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock " + path.string());
        }
    }
    ~TemplateLock() { ::close(fd_); }
    TemplateLock(const TemplateLock&) = delete;
    TemplateLock& operator=(const TemplateLock&) = delete;

  private:
    int fd_ = -1;
};

// Cuts every way out of the prefix: drives other than C: (Z: maps the host's root) and the
// links that wineboot makes from the user's folders to the host user's home.
void sealPrefix(const fs::path& prefix) {
    for (const auto& entry : fs::directory_iterator(prefix / "dosdevices")) {
        if (entry.path().filename() != "c:")
            fs::remove(entry.path());
    }
    std::vector<fs::path> links;
    for (const auto& entry : fs::recursive_directory_iterator(prefix / "drive_c")) {
        if (entry.is_symlink())
            links.push_back(entry.path());
    }
    for (const auto& link : links) {
        fs::remove(link);
        fs::create_directory(link);
    }
}

void buildTemplate(const std::string& path) {
    const auto started = std::chrono::steady_clock::now();
    fs::remove_all(path);
    const std::string logBase = path + "-log";
    fs::create_directories(fs::path(path).parent_path());
    const auto env = wineEnv(path);
    runOrThrow({"wineboot", "-i"}, env, "/", logBase + "-wineboot", 300s);
    // A new prefix of this Wine says it is Windows 7; the program is made for 10 and 11.
    runOrThrow({"wine", "winecfg", "-v", "win10"}, env, "/", logBase + "-winecfg", 120s);
    runOrThrow({"wineserver", "-w"}, env, "/", logBase + "-wait", 120s);
    if (!fs::exists(fs::path(path) / "system.reg") ||
        !fs::exists(fs::path(path) / "drive_c/windows/system32")) {
        throw std::runtime_error("wineboot left no usable prefix in " + path);
    }
    sealPrefix(path);
    // No prefix update in the copies, ever: it costs seconds and would redo the prefix's setup.
    writeFile(path + "/.update-timestamp", "disable\n");
    fs::create_directories(fs::path(path) / "drive_c/setup");
    fs::create_directories(fs::path(path) / "drive_c/standins");
    writeFile(path + "/" + kReadyMarker, "");
    for (const char* suffix : {"-wineboot.out", "-wineboot.err", "-winecfg.out", "-winecfg.err",
                               "-wait.out", "-wait.err"}) {
        fs::remove(logBase + suffix);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    std::cerr << "[e2e] template prefix " << path << " prepared in " << ms.count() << " ms\n";
}

// Sandboxes left behind by a test process that died (a CTest timeout, a crash): their programs
// would still hold the wizard ports.
void reapStaleSandboxes() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
        if (entry.path().filename().string().rfind("quelvar-e2e-", 0) != 0)
            continue;
        const std::string owner = slurp((entry.path() / "owner").string());
        const long pid = std::strtol(owner.c_str(), nullptr, 10);
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        const std::string prefix = (entry.path() / "prefix").string();
        if (fs::exists(prefix))
            endWine(prefix, (entry.path() / "reap").string());
        fs::remove_all(entry.path(), ec);
    }
}

// A wizard port that something in this network namespace listens on, if any.
std::optional<int> takenWizardPort() {
    for (int port = kFirstWizardPort; port <= kLastWizardPort; ++port) {
        if (!loopbackPortFree(port))
            return port;
    }
    return std::nullopt;
}

}  // namespace

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> outputLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> logMessages(const std::string& log) {
    static const std::regex line(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})  (.*))");
    std::vector<std::string> messages;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        std::smatch m;
        const std::string text = log.substr(start, end - start);
        messages.push_back(std::regex_match(text, m, line) ? m[2].str() : "<no timestamp> " + text);
    }
    EXPECT_EQ(start, log.size()) << "the log ends inside a line";
    return messages;
}

// ---- HostProcess -------------------------------------------------------------------------------

HostProcess::HostProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env, const std::string& workDir,
                         const std::string& outFile, const std::string& errFile)
    : outFile_(outFile), errFile_(errFile) {
    // The host's display is no business of a test: without it Wine's windows stay invisible.
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || env.count(name) != 0)
            continue;
        envText.push_back(entry);
    }
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : envText)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // No other descriptor of the test (a socket that holds a port, above all) may live on in
    // Wine's processes.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    const int rc = posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

HostProcess::HostProcess(HostProcess&& other) noexcept {
    *this = std::move(other);
}

HostProcess& HostProcess::operator=(HostProcess&& other) noexcept {
    if (this != &other) {
        kill();
        pid_ = std::exchange(other.pid_, -1);
        exitCode_ = std::exchange(other.exitCode_, std::nullopt);
        outFile_ = std::move(other.outFile_);
        errFile_ = std::move(other.errFile_);
    }
    return *this;
}

HostProcess::~HostProcess() {
    kill();
}

std::optional<int> HostProcess::waitExit(std::chrono::milliseconds limit) {
    if (pid_ < 0 || exitCode_)
        return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
        if (done < 0) {
            exitCode_ = -1;
            return exitCode_;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

void HostProcess::kill() {
    if (pid_ < 0 || exitCode_)
        return;
    ::kill(pid_, SIGKILL);
    waitExit(10s);
}

// ---- free functions ----------------------------------------------------------------------------

std::optional<WizardLink> parseWizardURL(const std::string& url, const std::string& origin) {
    const std::string head = origin + "/setup?port=";
    if (url.rfind(head, 0) != 0)
        return std::nullopt;
    static const std::regex rest("([1-9][0-9]{0,4})&token=([0-9a-f]{64})");
    std::smatch m;
    const std::string tail = url.substr(head.size());
    if (!std::regex_match(tail, m, rest))
        return std::nullopt;
    return WizardLink{std::stoi(m[1].str()), m[2].str()};
}

void prepareTemplate(bool fresh) {
    const TemplateLock lock;
    const std::string path = templatePath();
    if (fresh && !userTemplate())
        fs::remove_all(path);
    if (!fs::exists(fs::path(path) / kReadyMarker))
        buildTemplate(path);
}

void removeTemplate() {
    if (userTemplate())
        return;
    {
        const TemplateLock lock;
        fs::remove_all(templatePath());
    }
    fs::remove(templatePath() + ".lock");
}

// ---- WineSandbox -------------------------------------------------------------------------------

void WineSandbox::SetUp() {
    reapStaleSandboxes();
    if (const auto port = takenWizardPort()) {
        GTEST_FAIL()
            << "port 127.0.0.1:" << *port
            << " is taken; run the end-to-end tests in a network namespace of their own:\n"
               "  unshare -n sh -c 'ip link set lo up && ctest -L e2e --output-on-failure'";
    }
    prepareTemplate(false);

    std::string pattern = (fs::temp_directory_path() / "quelvar-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        GTEST_FAIL() << "mkdtemp: " << std::strerror(errno);
    root_ = pattern;
    writeFile(root_ + "/owner", std::to_string(::getpid()));
    fs::create_directories(root_ + "/logs");
    prefix_ = root_ + "/prefix";
    setupOnHost_ = kSetupExeOnHost;
    runOrThrow({"cp", "-a", templatePath(), prefix_}, {}, "/", nextLogName("copy"), 120s);
    fs::remove(prefix_ + "/" + kReadyMarker);
    // One server for the whole test: each Wine command then starts in a fraction of a second.
    // It is started here, in the test's network namespace, and Wine creates the program's
    // sockets inside the server, so the program listens where the test connects.
    runOrThrow({"wineserver", "-p"}, wineEnv(prefix_), "/", nextLogName("wineserver"), 60s);
}

void WineSandbox::TearDown() {
    if (prefix_.empty())
        return;
    endWine(prefix_, nextLogName("end"));
    for (auto& setup : setups_) {
        if (!setup.waitExit(10s))
            setup.kill();
    }
    // Wine adds drives on its own only when it sets a prefix up; a new one could reach the host.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(prefix_ + "/dosdevices", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 2 && name[1] == ':' && name != "c:") {
            ADD_FAILURE() << "the prefix gained drive " << name << " -> "
                          << fs::read_symlink(entry.path(), ec);
        }
    }
    // A decoy started means a tool was taken from PATH or the working directory, elevated.
    for (const std::string_view dir : {kStandinDir, kSetupDir}) {
        if (!browserCalls(dir).empty()) {
            ADD_FAILURE() << "a decoy in " << dir << " was started: "
                          << readWindowsFile(std::string(dir) + "\\" + kCallsFile);
        }
    }
    if (HasFailure()) {
        std::cerr << "[e2e] program output:\n"
                  << setupOutput() << "[e2e] setup log:\n"
                  << readWindowsFile(kSetupLog) << "[e2e] sandbox: " << root_ << "\n";
    }
    const char* keep = std::getenv("QUELVAR_E2E_KEEP");
    if (HasFailure() && keep != nullptr && *keep != '\0') {
        std::cerr << "[e2e] kept (QUELVAR_E2E_KEEP)\n";
        fs::remove(root_ + "/owner", ec);  // nothing runs in it any more: not for the reaper
        return;
    }
    setups_.clear();
    fs::remove_all(root_, ec);
}

std::string WineSandbox::hostPath(std::string_view windowsPath) const {
    if (windowsPath.size() < 2 || (windowsPath[0] != 'C' && windowsPath[0] != 'c') ||
        windowsPath[1] != ':') {
        throw std::invalid_argument("not a path on drive C: " + std::string(windowsPath));
    }
    std::string rest(windowsPath.substr(2));
    for (char& c : rest) {
        if (c == '\\')
            c = '/';
    }
    return prefix_ + "/drive_c" + rest;
}

std::string WineSandbox::readWindowsFile(std::string_view windowsPath) const {
    return slurp(hostPath(windowsPath));
}

bool WineSandbox::exists(std::string_view windowsPath) const {
    return fs::exists(hostPath(windowsPath));
}

std::set<std::string> WineSandbox::entries(std::string_view windowsPath) const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(hostPath(windowsPath), ec))
        names.insert(entry.path().filename().string());
    return names;
}

std::string WineSandbox::nextLogName(const std::string& what) {
    return root_ + "/logs/" + std::to_string(++logCounter_) + "-" + what;
}

void WineSandbox::startSetup(const std::vector<std::string>& args) {
    // Copied once: a second start in the same test must not write over the file of a program
    // that is running.
    const std::string exe = hostPath(kSetupExe);
    if (!fs::exists(exe)) {
        fs::create_directories(hostPath(kSetupDir));
        fs::create_directories(hostPath(kStandinDir));
        fs::copy_file(setupOnHost_, exe);
        replaceSystemTool(kRundll32OnHost, "rundll32");
        for (const std::string_view dir : {kStandinDir, kSetupDir}) {
            for (const char* tool : kToolNames) {
                fs::copy_file(kRundll32OnHost, hostPath(std::string(dir) + "\\" + tool + ".exe"),
                              fs::copy_options::overwrite_existing);
            }
        }
    }
    startProgram(kSetupExe, args);
}

void WineSandbox::startProgram(std::string_view windowsExe, const std::vector<std::string>& args) {
    auto env = wineEnv(prefix_);
    env["WINEPATH"] = std::string(kStandinDir);
    std::vector<std::string> argv = {"wine", std::string(windowsExe)};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = nextLogName("setup");
    setups_.emplace_back(argv, env, hostPath(kSetupDir), log + ".out", log + ".err");
}

void WineSandbox::replaceSystemTool(const std::string& standinOnHost, const std::string& name) {
    std::vector<std::string> places = {std::string(kSystemDir) + "\\" + name + ".exe"};
    if (name == "powershell")
        places.push_back(std::string(kSystemDir) + R"(\WindowsPowerShell\v1.0\powershell.exe)");
    for (const std::string& place : places) {
        fs::create_directories(fs::path(hostPath(place)).parent_path());
        fs::copy_file(standinOnHost, hostPath(place), fs::copy_options::overwrite_existing);
    }
    // Without this Wine runs its built-in tool even over the replaced file.
    const CommandResult r = runWindows({"reg", "add", R"(HKCU\Software\Wine\DllOverrides)", "/v",
                                        name + ".exe", "/d", "native", "/f"});
    if (r.exitCode != 0)
        ADD_FAILURE() << "DllOverrides for " << name << ": " << r.out << r.err;
}

std::optional<int> WineSandbox::waitSetupExit(std::chrono::milliseconds limit) {
    if (setups_.empty())
        return std::nullopt;
    return setups_.back().waitExit(limit);
}

std::optional<int> WineSandbox::killSetup(std::size_t nth) {
    if (nth == 0 || nth > setups_.size())
        return std::nullopt;
    setups_[nth - 1].kill();
    return setups_[nth - 1].waitExit(0ms);
}

std::optional<int> WineSandbox::waitSetupExit(std::size_t nth, std::chrono::milliseconds limit) {
    if (nth == 0 || nth > setups_.size())
        return std::nullopt;
    return setups_[nth - 1].waitExit(limit);
}

std::string WineSandbox::setupOutput() const {
    if (setups_.empty())
        return {};
    return slurp(setups_.back().outFile()) + slurp(setups_.back().errFile());
}

std::vector<std::vector<std::string>> WineSandbox::browserCalls(std::string_view dir) const {
    const std::string text = readWindowsFile(std::string(dir) + "\\" + kCallsFile);
    std::vector<std::vector<std::string>> calls;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::vector<std::string> args;
        const std::string line = text.substr(start, end - start);
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
            args.push_back(line.substr(from, tab - from));
        }
        args.push_back(line.substr(from));
        calls.push_back(std::move(args));
    }
    return calls;
}

std::optional<std::vector<std::string>> WineSandbox::waitForBrowserCall(
    std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Look at the program before reading, so that a call made just before it ended counts.
        const bool ended = setups_.empty() || !setups_.back().running();
        auto calls = browserCalls();
        if (calls.size() >= count)
            return calls[count - 1];
        for (const std::string_view dir : {kSetupDir, kStandinDir}) {
            if (!browserCalls(dir).empty()) {
                ADD_FAILURE() << "the program started a decoy in " << dir
                              << ", not the tool of the system folder";
                return std::nullopt;
            }
        }
        if (ended)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
}

CommandResult WineSandbox::runWindows(const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) {
    std::vector<std::string> argv = {"wine"};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r =
        runToEnd(argv, wineEnv(prefix_), prefix_ + "/drive_c", nextLogName("cmd"), limit);
    // Now and then, on a loaded machine, Wine's launcher fails to load a program it found and
    // falls back to its shell, which fails too: the program never ran, so running it again is
    // not a second run of anything. Seen once in CI on a `reg add` of the sandbox's own set-up,
    // and three times in a row on a fresh clone with four tests and the builds beside them: the
    // pauses grow, about fifteen seconds in all.
    // Its message goes to either stream.
    const auto launcherFailed = [](const CommandResult& result) {
        return result.exitCode != 0 &&
               (result.err + result.out).find("ShellExecuteEx failed") != std::string::npos;
    };
    for (int again = 0; again < 5 && launcherFailed(r); ++again) {
        std::this_thread::sleep_for(std::chrono::seconds(1 + again));
        r = runToEnd(argv, wineEnv(prefix_), prefix_ + "/drive_c", nextLogName("cmd"), limit);
    }
    return r;
}

CommandResult WineSandbox::runHost(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env,
                                   std::chrono::milliseconds limit) {
    return runToEnd(argv, env, root_, nextLogName("host"), limit);
}

bool loopbackPortFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a TIME_WAIT is no owner
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

}  // namespace quelvar::e2e
