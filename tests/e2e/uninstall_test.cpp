// Removing an installation end to end: from the wizard page and from the command line (as
// Add/Remove Programs starts it), the Windows build under Wine, watched from the host.
//
// The "installed" state is built directly in the prefix: idle programs under the agents' names,
// running; the registry entries; the data folder; chunks on a second drive.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "e2e/footprint_paths.hpp"
#include "e2e/wine_sandbox.hpp"
#include "support/http_client.hpp"

namespace quelvar::e2e {
namespace {
namespace fs = std::filesystem;

const std::string kLegacyUninstallKey =
    R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelvar)";
const char* const kAgentNames[] = {"QuelvarAgent", "QuelvarWatchdog", "QuelvarTray"};

const std::string kCompletionLine =
    R"([uninstall] concluido: C:\Quelvar e C:\ProgramData\Quelvar removidos)";
const std::string kBoxText = "O Quelvar foi removido deste computador.";

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// The events of a progress stream body ("data: <text>\n\n" each), in order.
std::vector<std::string> streamEvents(const std::string& body) {
    std::vector<std::string> events;
    std::size_t start = 0;
    for (std::size_t end; (end = body.find("\n\n", start)) != std::string::npos; start = end + 2) {
        std::string event = body.substr(start, end - start);
        events.push_back(event.rfind("data: ", 0) == 0 ? event.substr(6) : "<malformed> " + event);
    }
    if (start != body.size())
        events.push_back("<unterminated> " + body.substr(start));
    return events;
}

// Whether anything accepts connections on 127.0.0.1:port.
bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class Uninstall : public WineSandbox {
  protected:
    void TearDown() override {
        // The harness counts any drive besides C: as one Wine added on its own.
        std::error_code ec;
        fs::remove(prefix() + "/dosdevices/d:", ec);
        WineSandbox::TearDown();
    }

    // Starts a Windows program in the prefix the way the harness starts the setup program
    // (same Wine settings, the stand-ins first on its PATH), from C:\ as working directory.
    HostProcess startWindows(const std::vector<std::string>& args, const std::string& what,
                             std::string_view workDir = "C:\\") {
        const char* debug = std::getenv("WINEDEBUG");
        const std::map<std::string, std::string> env = {
            {"WINEPREFIX", prefix()},
            {"WINEDEBUG", debug != nullptr ? debug : "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d;winebrowser.exe=d"},
            {"WINEPATH", std::string(kStandinDir)}};
        std::vector<std::string> argv = {"wine"};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string log = (fs::path(prefix()).parent_path() / "logs" /
                                 ("u" + std::to_string(++started_) + "-" + what))
                                    .string();
        return HostProcess(argv, env, hostPath(workDir), log + ".out", log + ".err");
    }

    void reg(const std::vector<std::string>& args) {
        std::vector<std::string> command = {"reg"};
        command.insert(command.end(), args.begin(), args.end());
        const CommandResult r = runWindows(command);
        ASSERT_EQ(r.exitCode, 0) << testing::PrintToString(args) << "\n" << r.out << r.err;
    }

    // Whether `reg query` finds the key (or the value, with "/v NAME" among the arguments).
    bool registryHas(const std::vector<std::string>& args) {
        std::vector<std::string> command = {"reg", "query"};
        command.insert(command.end(), args.begin(), args.end());
        return runWindows(command).exitCode == 0;
    }

    // The image names of the prefix's running processes. Wine's tasklist prints nothing;
    // wmic lists them, in UTF-16 (the names are ASCII, so dropping the zero bytes decodes them).
    std::string runningImages() {
        std::string list = runWindows({"wmic", "process", "get", "name"}).out;
        list.erase(std::remove(list.begin(), list.end(), '\0'), list.end());
        return list;
    }

    // What an installation leaves on the machine, with its three programs running when asked.
    // `byThisProgram`: the folders as this program leaves them; otherwise as an earlier release
    // or a user left them.
    void install(bool startAgents, bool byThisProgram = true) {
        // Message boxes block until closed, as on Windows, and another program can close them;
        // with Wine's default driver and no display they would return at once.
        reg({"add", R"(HKCU\Software\Wine\Drivers)", "/v", "Graphics", "/d", "null", "/f"});

        const fs::path idle = kWindowsBuild + "/tests/agents/quelvar_test_idle.exe";
        fs::create_directories(hostPath(kInstallDir));
        for (const char* name : kAgentNames) {
            fs::copy_file(idle, hostPath(std::string(kInstallDir) + "\\" + name + ".exe"));
        }
        fs::copy_file(QUELVAR_E2E_SETUP_EXE, hostPath(kInstalledSetupExe));
        writeFile(hostPath(R"(C:\Quelvar\chunks\x)"), "chunk");
        writeFile(hostPath(kSetupLog), "2024-01-01 00:00:00  [setup] instalado\n");
        // The folders as this program leaves them, not as a user made them: a run of its own
        // takes them (puts each aside and brings its entries back into one it made), and with no
        // configuration yet it stops there.
        if (byThisProgram) {
            startSetup({"/update"});
            const std::optional<int> taken = waitSetupExit(60s);
            ASSERT_TRUE(taken && *taken != 0) << setupOutput();
        }
        writeFile(hostPath(R"(C:\ProgramData\Quelvar\config.json)"), R"({"host_id":"h-1"})");
        // A second drive whose chunks belong to the user's storage, not to the installation.
        fs::create_directories(prefix() + "/drive_d/Quelvar/chunks");
        writeFile(prefix() + "/drive_d/Quelvar/chunks/blob", "data");
        fs::create_directory_symlink("../drive_d", prefix() + "/dosdevices/d:");

        // (The harness brings the browser stand-in along with the program, when it starts it.)
        fs::create_directories(hostPath(kStandinDir));
        fs::copy_file(kWindowsBuild + "/tests/standins/close_message_box.exe", hostPath(kCloseBox));

        for (const char* name : kAgentNames) {
            reg({"add", kRunKey, "/v", name, "/d", std::string(kInstallDir) + "\\" + name + ".exe",
                 "/f"});
        }
        // Someone else's start entry, which must stay.
        reg({"add", kRunKey, "/v", "OutroPrograma", "/d", R"(C:\Outro\outro.exe)", "/f"});
        reg({"add", kUninstallKey, "/v", "DisplayName", "/d", "Quelvar", "/f", "/reg:64"});
        reg({"add", kLegacyUninstallKey, "/v", "DisplayName", "/d", "Quelvar", "/f"});

        if (!startAgents)
            return;
        for (const char* name : kAgentNames) {
            agents_.push_back(
                startWindows({std::string(kInstallDir) + "\\" + name + ".exe"}, name));
        }
        ASSERT_TRUE(waitUntil(
            [this] {
                const std::string list = runningImages();
                return std::all_of(
                    std::begin(kAgentNames), std::end(kAgentNames), [&](const char* name) {
                        return list.find(std::string(name) + ".exe") != std::string::npos;
                    });
            },
            30s))
            << "the agent programs did not start";
    }

    // The programs stopped, and every part of the installation gone but the program's own copy
    // (the caller knows where that is); what is not the installation's stays.
    void expectRemoved() {
        for (HostProcess& agent : agents_) {
            EXPECT_TRUE(agent.waitExit(5s).has_value()) << "an agent program still runs";
        }
        const std::string list = runningImages();
        for (const char* name : kAgentNames) {
            EXPECT_EQ(list.find(name), std::string::npos) << name << " still runs:\n" << list;
            EXPECT_FALSE(registryHas({kRunKey, "/v", name})) << name;
        }
        EXPECT_TRUE(registryHas({kRunKey, "/v", "OutroPrograma"}));
        EXPECT_FALSE(registryHas({kUninstallKey, "/reg:64"}));
        EXPECT_FALSE(registryHas({kLegacyUninstallKey}));

        EXPECT_FALSE(fs::exists(hostPath(R"(C:\Quelvar\chunks)")));
        EXPECT_FALSE(fs::exists(hostPath(R"(C:\Quelvar\QuelvarAgent.exe)")));
        EXPECT_FALSE(fs::exists(hostPath(R"(C:\ProgramData\Quelvar\config.json)")));
        EXPECT_TRUE(fs::exists(prefix() + "/drive_d/Quelvar/chunks/blob"));
    }

    // Closes the program's message box the way a user would; the box's text.
    std::optional<std::string> closeBox() {
        const CommandResult r = runWindows({std::string(kCloseBox), "Quelvar", "30"});
        if (r.exitCode != 0) {
            ADD_FAILURE() << "no box to close: " << r.out << r.err;
            return std::nullopt;
        }
        return trimmed(r.out);
    }

    // Waits until the uninstall has logged its completion: from then on the program shows the
    // box. Fails when the program ends first.
    bool waitForCompletionLine(const std::function<bool()>& running) {
        return waitUntil(
                   [&] {
                       return readWindowsFile(kSetupLog).find(kCompletionLine) !=
                                  std::string::npos ||
                              !running();
                   },
                   60s) &&
               running();
    }

    // A console window sitting in a folder of the installation: a program whose working
    // directory the folder is, which Windows (and Wine) then hold open without admitting DELETE.
    HostProcess startConsoleIn(std::string_view folder) {
        const std::string console = std::string(kStandinDir) + "\\console.exe";
        fs::copy_file(kWindowsBuild + "/tests/agents/quelvar_test_idle.exe", hostPath(console),
                      fs::copy_options::overwrite_existing);
        HostProcess process = startWindows({console}, "console", folder);
        std::this_thread::sleep_for(3s);  // until Wine has set its working directory
        return process;
    }

    std::vector<HostProcess> agents_;
    int started_ = 0;
};

TEST_F(Uninstall, FromTheWizardStreamsTheStepsAndRemovesEverything) {
    ASSERT_NO_FATAL_FAILURE(install(true));
    startSetup();
    const auto call = waitForBrowserCall();
    ASSERT_TRUE(call && call->size() == 2) << setupOutput();
    const auto link = parseWizardURL((*call)[1]);
    ASSERT_TRUE(link) << (*call)[1];

    test::StreamClient stream(link->port, "POST /api/uninstall HTTP/1.1\r\nHost: 127.0.0.1:" +
                                              std::to_string(link->port) +
                                              "\r\nX-Setup-Token: " + link->token +
                                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Each step reaches the page as it starts, not when the work is over.
    ASSERT_TRUE(stream.waitFor("Encerrando processos...", 60s)) << stream.received();
    EXPECT_TRUE(fs::exists(hostPath(R"(C:\Quelvar\chunks\x)")));
    ASSERT_TRUE(stream.waitFor("COMPLETE_UNINSTALL", 60s)) << stream.received();
    const auto markerAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(stream.waitForClose(30s));
    const test::HttpAnswer answer = test::parseAnswer(stream.received());
    EXPECT_EQ(answer.status, 200) << answer.raw;
    EXPECT_EQ(answer.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(streamEvents(answer.body),
              (std::vector<std::string>{"Encerrando processos...",
                                        "Removendo inicializacao automatica...",
                                        "Removendo arquivos...", "COMPLETE_UNINSTALL"}));

    // The wizard's work is done: the program ends on its own, successfully.
    const auto code = waitSetupExit(10s);
    ASSERT_TRUE(code) << "still running after the uninstall";
    EXPECT_EQ(*code, 0);
    EXPECT_LE(std::chrono::steady_clock::now() - markerAt, 7s);

    expectRemoved();
    EXPECT_FALSE(fs::exists(hostPath(kInstallDir)));
    // The data folder comes back for the log alone, which starts where the removal ended.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(hostPath(kDataDir))) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::set<std::string>{"setup.log"});
    const auto messages = logMessages(readWindowsFile(kSetupLog));
    ASSERT_GE(messages.size(), 2u) << readWindowsFile(kSetupLog);
    EXPECT_EQ(messages[0], kCompletionLine);
    EXPECT_EQ(messages[1], "[wizard] COMPLETE_UNINSTALL");
}

// As Add/Remove Programs runs it: the copy inside the install folder, which must remove itself
// once it has ended.
TEST_F(Uninstall, FromTheCommandLineRemovesEvenItsOwnCopy) {
    ASSERT_NO_FATAL_FAILURE(install(true));
    // The browser stand-in, which would record a page opened by mistake.
    replaceSystemTool(QUELVAR_E2E_RUNDLL32, "rundll32");
    HostProcess setup = startWindows({std::string(kInstalledSetupExe), "/uninstall"}, "setup");
    ASSERT_TRUE(waitForCompletionLine([&] { return setup.running(); }))
        << "the program ended before its box was closed (exit " << setup.waitExit(0ms).value_or(-1)
        << ")\n"
        << slurp(setup.outFile()) << slurp(setup.errFile());

    // No browser, no server: the box is all the user sees.
    for (int port = kFirstWizardPort; port <= kLastWizardPort; ++port) {
        EXPECT_FALSE(listening(port)) << port;
    }
    EXPECT_TRUE(browserCalls().empty());
    // Its own file is in use until it ends.
    EXPECT_TRUE(fs::exists(hostPath(kInstalledSetupExe)));

    EXPECT_EQ(closeBox(), kBoxText);
    const auto code = setup.waitExit(10s);
    ASSERT_TRUE(code) << "still running after its box was closed";
    EXPECT_EQ(*code, 0);

    expectRemoved();
    // The copy goes a few seconds after the program has ended (a file in use cannot be
    // deleted), and the emptied folder with it.
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(hostPath(kInstallDir)); }, 20s))
        << "left behind; the copy "
        << (fs::exists(hostPath(kInstalledSetupExe)) ? "too" : "is gone");
    // The steps were logged into the folder the uninstall removed; only what came after stays:
    // the running copy, which the removal could not take, the completion, and when the copy
    // goes (a note that it stayed comes only half an hour later, beside it, and only if it did).
    const auto messages = logMessages(readWindowsFile(kSetupLog));
    ASSERT_EQ(messages.size(), 3u) << testing::PrintToString(messages);
    EXPECT_TRUE(
        messages[0].starts_with(R"([uninstall] ficou no lugar: C:\Quelvar\QuelvarSetup.exe ()"))
        << messages[0];
    EXPECT_EQ(messages[1], kCompletionLine);
    EXPECT_TRUE(messages[2].starts_with(
        R"([uninstall] C:\Quelvar\QuelvarSetup.exe sai assim que este programa terminar)"))
        << messages[2];
}

// Its own copy in an install folder this program did not make: the delayed delete, which works by
// path, is never scheduled in a folder whose maker may still hold a handle on it. The copy stays,
// and the log and a note beside it say why.
TEST_F(Uninstall, ItsOwnCopyInAFolderNotOfThisProgramStaysWithANote) {
    ASSERT_NO_FATAL_FAILURE(install(false, false));
    HostProcess setup = startWindows({std::string(kInstalledSetupExe), "/uninstall"}, "setup");
    ASSERT_TRUE(waitForCompletionLine([&] { return setup.running(); }))
        << slurp(setup.outFile()) << slurp(setup.errFile());
    EXPECT_EQ(closeBox(), kBoxText);
    EXPECT_EQ(setup.waitExit(10s), std::optional<int>(0));
    expectRemoved();
    std::this_thread::sleep_for(5s);  // the time a wrongly scheduled removal would take
    EXPECT_TRUE(fs::exists(hostPath(kInstalledSetupExe)));
    const std::string note = readWindowsFile(R"(C:\Quelvar\LEIA-ME-remocao.txt)");
    EXPECT_NE(note.find("a pasta nao foi feita por este programa"), std::string::npos) << note;
    const std::string log = readWindowsFile(kSetupLog);
    EXPECT_NE(log.find(R"([uninstall] AVISO: C:\Quelvar\QuelvarSetup.exe fica no lugar)"),
              std::string::npos)
        << log;
}

// A copy run from anywhere else (a download folder) removes the installation and leaves itself
// alone, whatever form the flag takes.
class UninstallFromACopy : public Uninstall,
                           public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UninstallFromACopy, RemovesTheInstallationAndKeepsTheCopy) {
    ASSERT_NO_FATAL_FAILURE(install(true));
    startSetup(GetParam());
    ASSERT_TRUE(waitForCompletionLine([this] { return !waitSetupExit(0ms).has_value(); }))
        << "the program ended before its box was closed\n"
        << setupOutput();

    EXPECT_EQ(closeBox(), kBoxText);
    EXPECT_EQ(waitSetupExit(10s), std::optional<int>(0)) << setupOutput();
    EXPECT_TRUE(browserCalls().empty());
    expectRemoved();
    // Give a wrongly scheduled self-removal the time it would take.
    std::this_thread::sleep_for(5s);
    EXPECT_TRUE(fs::exists(hostPath(kSetupExe)));
    EXPECT_FALSE(fs::exists(hostPath(kInstallDir)));
}

INSTANTIATE_TEST_SUITE_P(UninstallFlags, UninstallFromACopy,
                         testing::Values(std::vector<std::string>{"/uninstall"},
                                         std::vector<std::string>{"x", "/U"},
                                         std::vector<std::string>{"--UNINSTALL"},
                                         std::vector<std::string>{" -Uninstall "}));

// A link that a user put inside the install folder, to a folder of someone else's: the elevated
// removal takes the link itself where it can (Windows) or leaves it (Wine follows its links
// everywhere), and never anything it points to.
TEST_F(Uninstall, ALinkInsideTheInstallFolderIsNotFollowed) {
    ASSERT_NO_FATAL_FAILURE(install(false));
    const std::string victim = prefix() + "/drive_c/victim";
    writeFile(victim + "/keep.txt", "keep");
    fs::create_directories(victim + "/inner");
    writeFile(victim + "/inner/deep.txt", "deep");
    fs::create_directory_symlink(victim, hostPath(R"(C:\Quelvar\linked)"));
    startSetup({"/uninstall"});
    ASSERT_TRUE(waitForCompletionLine([this] { return !waitSetupExit(0ms).has_value(); }))
        << setupOutput();
    EXPECT_EQ(closeBox(), kBoxText);
    EXPECT_EQ(waitSetupExit(10s), std::optional<int>(0)) << setupOutput();
    EXPECT_EQ(slurp(victim + "/keep.txt"), "keep");
    EXPECT_EQ(slurp(victim + "/inner/deep.txt"), "deep");
    EXPECT_FALSE(fs::exists(hostPath(R"(C:\Quelvar\QuelvarAgent.exe)")));
}

// A console sitting in the chunk folder: that folder stays, emptied, and the log says so before
// the completion line; everything else goes.
TEST_F(Uninstall, AFolderInUseIsEmptiedAndNamed) {
    ASSERT_NO_FATAL_FAILURE(install(true));
    writeFile(hostPath(R"(C:\Quelvar\chunks\deep\blob)"), "chunk");
    HostProcess console = startConsoleIn(R"(C:\Quelvar\chunks)");
    ASSERT_TRUE(console.running());
    startSetup({"/uninstall"});
    ASSERT_TRUE(waitForCompletionLine([this] { return !waitSetupExit(0ms).has_value(); }))
        << setupOutput();
    EXPECT_EQ(closeBox(), kBoxText);
    EXPECT_EQ(waitSetupExit(10s), std::optional<int>(0)) << setupOutput();

    EXPECT_TRUE(fs::is_directory(hostPath(R"(C:\Quelvar\chunks)")));
    EXPECT_TRUE(fs::is_empty(hostPath(R"(C:\Quelvar\chunks)")));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(hostPath(kInstallDir)))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"chunks"});
    EXPECT_FALSE(fs::exists(hostPath(R"(C:\ProgramData\Quelvar\config.json)")));
    // The steps went with the data folder: what the log shows is the folder that stayed, then
    // the completion.
    const auto messages = logMessages(readWindowsFile(kSetupLog));
    ASSERT_EQ(messages.size(), 2u) << testing::PrintToString(messages);
    EXPECT_TRUE(messages[0].starts_with(R"([uninstall] ficou no lugar: C:\Quelvar\chunks ()"))
        << messages[0];
    EXPECT_EQ(messages[1], kCompletionLine);
}

// Add/Remove Programs' uninstall while a console sits in the install folder: it completes, the
// removal of its own copy is still scheduled and done, and only the folder the console holds stays.
TEST_F(Uninstall, FromTheCommandLineWithAConsoleInTheInstallFolder) {
    ASSERT_NO_FATAL_FAILURE(install(true));
    HostProcess console = startConsoleIn(kInstallDir);
    ASSERT_TRUE(console.running());
    HostProcess setup = startWindows({std::string(kInstalledSetupExe), "/uninstall"}, "setup");
    ASSERT_TRUE(waitForCompletionLine([&] { return setup.running(); }))
        << slurp(setup.outFile()) << slurp(setup.errFile());
    EXPECT_EQ(closeBox(), kBoxText);
    EXPECT_EQ(setup.waitExit(10s), std::optional<int>(0));
    expectRemoved();
    // The delayed command tries once a second for half an hour; beside the builds on two cores,
    // its first tries took over a minute once, so the test command runs this one without them.
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(hostPath(kInstalledSetupExe)); }, 60s))
        << "the copy is still there; running: " << runningImages() << "\nlog:\n"
        << readWindowsFile(kSetupLog);
    EXPECT_TRUE(fs::is_directory(hostPath(kInstallDir)));
    const std::string log = readWindowsFile(kSetupLog);
    EXPECT_NE(log.find(R"([uninstall] ficou no lugar: C:\Quelvar ()"), std::string::npos) << log;
    EXPECT_EQ(log.find("AVISO"), std::string::npos) << log;
}

TEST_F(Uninstall, OtherFlagsOpenTheWizardAndRemoveNothing) {
    ASSERT_NO_FATAL_FAILURE(install(false));
    const std::vector<std::string> notUninstall[] = {
        {"-u"}, {"uninstall"}, {"/uninstal"}, {"/u:all"}, {"/uninstall=1"}};
    std::size_t calls = 0;
    for (const auto& args : notUninstall) {
        SCOPED_TRACE(testing::PrintToString(args));
        startSetup(args);
        // An uninstall would sit at its box instead of opening the page.
        EXPECT_TRUE(waitForBrowserCall(++calls, 20s)) << setupOutput();
    }
    EXPECT_TRUE(fs::exists(hostPath(R"(C:\Quelvar\chunks\x)")));
    EXPECT_TRUE(registryHas({kUninstallKey, "/reg:64"}));
}

}  // namespace
}  // namespace quelvar::e2e
