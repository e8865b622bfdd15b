// Runs cut off in the middle, end to end: the program is ended from outside while the service
// double holds one of its requests (the shipped program, no instrumentation), or cut off at a
// named point by the test build that can be (QuelvarSetupInterruptible); then the next run is
// started, takes the action its /api/state offers, and the machine must be whole or cleanly
// absent, with nothing left over. And a second setup process is refused while one works.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/footprint_paths.hpp"
#include "e2e/service_double_fixture.hpp"

namespace quelvar::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordKey = R"(HKLM\SOFTWARE\Quelvar\Setup)";
constexpr const char* kCutKey = R"(HKLM\SOFTWARE\Quelvar\Teste)";
constexpr int kInterruptedStatus = 86;  // the test build's exit status at a cut
constexpr int kAnotherOperationRunning = 1618;

struct Program {
    std::string_view installed;
    const char* served;  // the file the double serves, in its downloads folder
};
constexpr Program kPrograms[] = {
    {kAgentExe, "agent.exe"}, {kWatchdogExe, "watchdog.exe"}, {kTrayExe, "tray.exe"}};

const std::string kRefusal = "ERRO: Outra operacao em andamento";

std::string progressRequest(const WizardLink& link, const std::string& path) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(link.port) +
           "\r\nConnection: close\r\nX-Setup-Token: " + link.token +
           "\r\nContent-Length: 0\r\n\r\n";
}

class CutOff : public ServiceDoubleSandbox {
  protected:
    // Staging folders, partial transfers and temporary configuration files.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& name : entries(kInstallDir)) {
            if (name.starts_with(".preparo-") || name.ends_with(".download"))
                found.push_back(name);
        }
        for (const auto& name : entries(kDataDir)) {
            if (name.starts_with("config.json.tmp"))
                found.push_back(name);
        }
        return found;
    }

    bool hasStagingFolder() const {
        for (const auto& name : entries(kInstallDir)) {
            if (name.starts_with(".preparo-"))
                return true;
        }
        return false;
    }

    // Whether the wizard says the machine has an installation.
    std::optional<bool> existingInstall(const WizardLink& link) {
        const test::HttpAnswer state = call(link, "GET", "/api/state");
        const auto body = nlohmann::json::parse(state.body, nullptr, false);
        if (state.status != 200 || !body.contains("existing_install")) {
            ADD_FAILURE() << state.raw;
            return std::nullopt;
        }
        return body["existing_install"].get<bool>();
    }

    // Waits until the double holds a request of the program.
    bool waitHeld() {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (control("GET", "/_control/held").value("held", 0) > 0)
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }
    void releaseHeld() { control("POST", "/_control/release"); }

    // Chooses the point where the test build cuts itself off (empty: none).
    void cutAt(const std::string& point) {
        const CommandResult r =
            point.empty()
                ? runWindows({"reg", "delete", kCutKey, "/v", "Interromper", "/f", "/reg:64"})
                : runWindows(
                      {"reg", "add", kCutKey, "/v", "Interromper", "/d", point, "/f", "/reg:64"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }

    void expectNoRecord() {
        const CommandResult records = regQuery(kRecordKey);
        EXPECT_EQ(records.out.find("Operacao"), std::string::npos) << records.out;
        EXPECT_EQ(records.out.find("Colocacao"), std::string::npos) << records.out;
    }

    // Three programs as the service signed them, the setup copy, the autostart values, the
    // Add/Remove Programs entry, a configuration naming a host the service knows; no record,
    // nothing left over.
    void expectInstalledWhole() {
        for (const Program& program : kPrograms) {
            EXPECT_TRUE(readWindowsFile(program.installed) ==
                        slurp(downloadsDir() + "/" + program.served))
                << program.installed << " is not the service's";
        }
        EXPECT_TRUE(readWindowsFile(kInstalledSetupExe) == slurp(setupProgram()))
            << "the setup copy is not the program that installed";
        const CommandResult run = regQuery(kRunKey);
        for (const char* name : {"QuelvarAgent", "QuelvarWatchdog", "QuelvarTray"})
            EXPECT_NE(run.out.find(name), std::string::npos) << name << "\n" << run.out;
        const CommandResult entry = regQuery(kUninstallKey);
        EXPECT_NE(entry.out.find("UninstallString"), std::string::npos) << entry.out << entry.err;
        const auto config = nlohmann::json::parse(readWindowsFile(kConfigFile), nullptr, false);
        ASSERT_TRUE(config.is_object()) << readWindowsFile(kConfigFile);
        bool known = false;
        for (const auto& host : hosts())
            known = known || host["host_id"] == config.value("host_id", "");
        EXPECT_TRUE(known) << config.dump() << "\n" << hosts().dump(2);
        expectNoRecord();
        EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
    }

    // No programs, no configuration, no autostart value, no entry, no record; the data folder
    // keeps only the setup log.
    void expectCleanlyAbsent() {
        EXPECT_FALSE(exists(kInstallDir)) << testing::PrintToString(entries(kInstallDir));
        EXPECT_EQ(entries(kDataDir), (std::set<std::string>{"setup.log"}));
        const CommandResult run = regQuery(kRunKey);
        EXPECT_EQ(run.out.find("Quelvar"), std::string::npos) << run.out;
        EXPECT_NE(regQuery(kUninstallKey).exitCode, 0);
        expectNoRecord();
    }

    // Login, choices and a whole install on a program already started; the program ends.
    void installOn(const WizardLink& link, std::size_t nth) {
        ASSERT_NO_FATAL_FAILURE(loginAndChoose(link));
        const Progress progress = stream(link, "/api/install");
        ASSERT_TRUE(progress.ended) << progress.raw;
        ASSERT_FALSE(progress.lines.empty()) << progress.raw;
        ASSERT_EQ(progress.lines.back(), "COMPLETE") << progress.raw;
        ASSERT_EQ(waitSetupExit(nth, 10s), 0) << setupOutput();
    }

    void installToCompletion(std::size_t nth) {
        const auto link = startWizard(nth);
        ASSERT_TRUE(link);
        installOn(*link, nth);
    }

    // Starts an operation on the `nth` program, waits until the double holds the request the
    // test set up to hold, and ends the program there; then lets the request go, so that the
    // service finishes what it was asked (a host it registers stays registered).
    void killWhileHeld(const WizardLink& link, const std::string& path, std::size_t nth) {
        test::StreamClient client(link.port, progressRequest(link, path));
        ASSERT_TRUE(waitHeld()) << client.received();
        EXPECT_TRUE(client.received().find("FAILED") == std::string::npos) << client.received();
        killSetup(nth);
        EXPECT_TRUE(client.waitForClose(10s)) << "the stream outlived its program";
        releaseHeld();
    }

    std::string log() const { return readWindowsFile(kSetupLog); }

    // The retry start the page offers for an installation, on the `nth` program: it completes,
    // the program ends, and the machine holds the whole installation.
    void retryCompletes(const WizardLink& link, std::size_t nth) {
        const Progress retried = stream(link, "/api/retry-start", 90s);
        ASSERT_TRUE(retried.ended) << retried.raw;
        ASSERT_FALSE(retried.lines.empty()) << retried.raw;
        EXPECT_EQ(retried.lines.back(), "COMPLETE") << retried.raw;
        EXPECT_EQ(waitSetupExit(nth, 20s), 0) << setupOutput();
        expectInstalledWhole();
    }

    bool agentAnswersWithin(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (test::request(7420, "GET", "/api/status").status == 200)
                return true;
            std::this_thread::sleep_for(250ms);
        }
        return false;
    }
};

// Another program listening on the agent's port, as one that took it first would: the agent
// then cannot start.
class PortHolder {
  public:
    explicit PortHolder(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Linux's meaning: the port may be taken while an earlier test's connections to it
        // linger in TIME_WAIT, never while another socket listens on it.
        const int reuse = 1;
        held_ = socket_ >= 0 &&
                ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
                ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(socket_, 16) == 0;
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    ~PortHolder() {
        if (socket_ >= 0)
            ::close(socket_);
    }
    bool held() const { return held_; }

  private:
    int socket_;
    bool held_ = false;
};

// The shipped program ended while the service answers the host's registration, then again
// while the second program is transferred: each next run sees no installation, and the third
// installs whole (registering the host once more, as every new install does).
TEST_F(CutOff, AnInstallEndedAtAnyStepIsInstalledAnewByTheNextRun) {
    auto link = startWizard(1);
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    setBehaviour({{"register_host", "hold"}});
    ASSERT_NO_FATAL_FAILURE(killWhileHeld(*link, "/api/install", 1));

    link = startWizard(2);
    ASSERT_TRUE(link);
    EXPECT_EQ(existingInstall(*link), false);
    EXPECT_EQ(hosts().size(), 1u) << "the registration held at the cut did not go through";
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    setBehaviour({{"download", {{"watchdog", "hold"}}}});
    ASSERT_NO_FATAL_FAILURE(killWhileHeld(*link, "/api/install", 2));
    // Cut with the configuration written and the first program staged: the half install that
    // once looked complete.
    ASSERT_TRUE(exists(kConfigFile));
    ASSERT_TRUE(hasStagingFolder()) << testing::PrintToString(entries(kInstallDir));

    link = startWizard(3);
    ASSERT_TRUE(link);
    EXPECT_EQ(existingInstall(*link), false);
    EXPECT_FALSE(exists(kConfigFile));
    EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
    EXPECT_NE(log().find("[recuperacao]"), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(installOn(*link, 3));
    expectInstalledWhole();
    EXPECT_EQ(hosts().size(), 3u);
}

// Ended while the update transfers its last program (it had stopped the agents): the installed
// programs stay as they were, the next run sweeps the staging folder and starts the agents again
// before its first answer, with nobody pressing anything, and its update completes.
TEST_F(CutOff, AnUpdateEndedDuringItsTransfersRestartsTheAgentsAndCompletesNextTime) {
    ASSERT_NO_FATAL_FAILURE(installToCompletion(1));
    auto link = startWizard(2);
    ASSERT_TRUE(link);
    setBehaviour({{"download", {{"tray", "hold"}}}});
    ASSERT_NO_FATAL_FAILURE(killWhileHeld(*link, "/api/update", 2));
    ASSERT_TRUE(hasStagingFolder()) << testing::PrintToString(entries(kInstallDir));
    ASSERT_NE(test::request(7420, "GET", "/api/status").status, 200)
        << "the update stopped no agent";

    link = startWizard(3);
    ASSERT_TRUE(link);
    EXPECT_TRUE(agentAnswersWithin(20s)) << log();
    EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
    EXPECT_EQ(existingInstall(*link), true);
    for (const Program& program : kPrograms) {
        EXPECT_TRUE(readWindowsFile(program.installed) ==
                    slurp(downloadsDir() + "/" + program.served))
            << program.installed;
    }
    const Progress update = stream(*link, "/api/update", 90s);
    ASSERT_TRUE(update.ended) << update.raw;
    ASSERT_FALSE(update.lines.empty()) << update.raw;
    EXPECT_EQ(update.lines.back(), "COMPLETE_UPDATE") << update.raw;
    EXPECT_EQ(waitSetupExit(3, 10s), 0) << setupOutput();
    expectInstalledWhole();
}

// An install whose agent could not start (another program held its port), its wizard then
// closed: its programs, configuration and autostart values stand, so the next run shows the
// installation and offers the retry, which completes it (setup copy, Add/Remove Programs entry)
// without registering the host again.
TEST_F(CutOff, AnInstallWhoseStartFailedIsCompletedByALaterRunsRetry) {
    auto link = startWizard(1);
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    {
        const PortHolder other(7420);
        ASSERT_TRUE(other.held());
        const Progress failed = stream(*link, "/api/install", 180s);
        ASSERT_TRUE(failed.ended) << failed.raw;
        ASSERT_FALSE(failed.lines.empty()) << failed.raw;
        EXPECT_TRUE(failed.lines.back().starts_with("FAILED:")) << failed.raw;
    }
    killSetup(1);
    EXPECT_NE(regQuery(kUninstallKey).exitCode, 0) << "an entry for an agent that never started";

    link = startWizard(2);
    ASSERT_TRUE(link);
    EXPECT_EQ(existingInstall(*link), true);
    ASSERT_NO_FATAL_FAILURE(retryCompletes(*link, 2));
    EXPECT_EQ(hosts().size(), 1u);
}

// An install over a working host ("Instalar de novo") ended while it transfers a program: the
// next run puts the earlier host's configuration back and keeps its data, shows the
// installation, and its retry runs the earlier host again.
TEST_F(CutOff, AReinstallEndedDuringItsTransfersKeepsTheEarlierHostAndItsData) {
    ASSERT_NO_FATAL_FAILURE(installToCompletion(1));
    const std::string earlier = readWindowsFile(kConfigFile);
    const std::string chunk = hostPath(R"(C:\Quelvar\chunks\chunk-0001)");
    std::ofstream(chunk) << "data of the network";

    auto link = startWizard(2);
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    setBehaviour({{"download", {{"watchdog", "hold"}}}});
    ASSERT_NO_FATAL_FAILURE(killWhileHeld(*link, "/api/install", 2));
    ASSERT_NE(readWindowsFile(kConfigFile), earlier) << "cut before the new configuration";

    link = startWizard(3);
    ASSERT_TRUE(link);
    EXPECT_EQ(existingInstall(*link), true);
    EXPECT_EQ(readWindowsFile(kConfigFile), earlier);
    EXPECT_EQ(slurp(chunk), "data of the network");
    ASSERT_NO_FATAL_FAILURE(retryCompletes(*link, 3));
    EXPECT_EQ(readWindowsFile(kConfigFile), earlier);
    EXPECT_EQ(slurp(chunk), "data of the network");
}

// Ended right after the wizard's uninstall stopped the agents: the next run finishes the
// removal before its first answer and offers a new install; nothing brings the host back.
TEST_F(CutOff, AnUninstallEndedMidwayIsFinishedByTheNextRun) {
    ASSERT_NO_FATAL_FAILURE(installToCompletion(1));
    auto link = startWizard(2);
    ASSERT_TRUE(link);
    {
        test::StreamClient client(link->port, progressRequest(*link, "/api/uninstall"));
        ASSERT_TRUE(client.waitFor("data: Encerrando processos...", 60s)) << client.received();
        killSetup(2);
    }
    ASSERT_TRUE(exists(kConfigFile)) << "cut later than the test meant";

    link = startWizard(3);
    ASSERT_TRUE(link);
    EXPECT_EQ(existingInstall(*link), false);
    expectCleanlyAbsent();
    EXPECT_NE(log().find("[recuperacao]"), std::string::npos) << log();
    // The agent that the cut stopped is not started again.
    EXPECT_NE(test::request(7420, "GET", "/api/status").status, 200);
}

// While one wizard installs, a second wizard (on the next port) and the command-line uninstall
// are refused and change nothing; the first install then completes.
TEST_F(CutOff, ASecondSetupProcessIsRefusedWhileOneWorks) {
    // Wine's graphics driver that needs no X server: without it a message box returns at once.
    const CommandResult graphics = runWindows(
        {"reg", "add", R"(HKCU\Software\Wine\Drivers)", "/v", "Graphics", "/d", "null", "/f"});
    ASSERT_EQ(graphics.exitCode, 0) << graphics.out << graphics.err;
    const auto first = startWizard(1);
    ASSERT_TRUE(first);
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*first));
    setBehaviour({{"download", {{"agent", "hold"}}}});
    test::StreamClient installing(first->port, progressRequest(*first, "/api/install"));
    ASSERT_TRUE(waitHeld()) << installing.received();
    const auto installBefore = entries(kInstallDir);
    const auto dataBefore = entries(kDataDir);
    const std::string configBefore = readWindowsFile(kConfigFile);

    const auto second = startWizard(2);
    ASSERT_TRUE(second);
    EXPECT_NE(second->port, first->port);
    for (const char* path : {"/api/install", "/api/update", "/api/uninstall"}) {
        SCOPED_TRACE(path);
        const Progress refused = stream(*second, path, 30s);
        ASSERT_TRUE(refused.ended) << refused.raw;
        ASSERT_EQ(refused.lines.size(), 2u) << refused.raw;
        EXPECT_EQ(refused.lines[0], kRefusal);
        EXPECT_EQ(refused.failure().value("reason", ""), "Outra operacao em andamento");
    }
    killSetup(2);

    // The command line shows the same words in its box and says so in its exit status.
    fs::copy_file(std::string(QUELVAR_E2E_WINDOWS_BUILD) + "/tests/standins/close_message_box.exe",
                  hostPath(kCloseBox), fs::copy_options::overwrite_existing);
    startSetup({"/uninstall"});
    const CommandResult box = runWindows({std::string(kCloseBox), "Quelvar", "60"}, 90s);
    EXPECT_EQ(box.exitCode, 0) << box.out << box.err;
    EXPECT_NE(box.out.find("Outra operacao em andamento"), std::string::npos) << box.out;
    // A Unix exit status keeps the low eight bits of the Windows one.
    EXPECT_EQ(waitSetupExit(3, 20s), kAnotherOperationRunning & 0xFF) << setupOutput();
    // What management tools run says so on its output, and shows no box to wait on.
    const fs::path answers = hostPath(R"(C:\deploy\answers.json)");
    fs::create_directories(answers.parent_path());
    std::ofstream(answers) << R"({"email": "ana@example.com", "password": "senha-de-teste"})";
    fs::permissions(answers, fs::perms::owner_read | fs::perms::owner_write);
    startSetup({"/install", "/answers", R"(C:\deploy\answers.json)"});
    EXPECT_EQ(waitSetupExit(4, 30s), kAnotherOperationRunning & 0xFF) << setupOutput();
    EXPECT_NE(setupOutput().find("ERRO: Outra operacao em andamento"), std::string::npos)
        << setupOutput();
    startSetup({"/uninstall", "/quiet"});
    EXPECT_EQ(waitSetupExit(5, 30s), kAnotherOperationRunning & 0xFF) << setupOutput();

    EXPECT_EQ(entries(kInstallDir), installBefore);
    EXPECT_EQ(entries(kDataDir), dataBefore);
    EXPECT_EQ(readWindowsFile(kConfigFile), configBefore);
    EXPECT_EQ(hosts().size(), 1u);

    releaseHeld();
    ASSERT_TRUE(installing.waitForClose(150s)) << installing.received();
    EXPECT_NE(installing.received().find("data: COMPLETE\n"), std::string::npos)
        << installing.received();
    EXPECT_EQ(waitSetupExit(1, 10s), 0) << setupOutput();
    expectInstalledWhole();
}

// The test build cut off at named points, where only the process's own timing could put a kill
// from outside: the next run of the same build finds the machine whole or cleanly absent.
class CutAtAPoint : public CutOff {
  protected:
    void SetUp() override {
        CutOff::SetUp();
        useSetupProgram(QUELVAR_E2E_INTERRUPTIBLE_EXE);
    }
};

// Cut with every piece in place but the install's record still there: that is an installation
// (its agent runs, and autostart starts it at every logon), which the next run shows and whose
// retry start completes it; the host is not registered again.
TEST_F(CutAtAPoint, AnInstallCutOnceItsPiecesStandIsCompletedByTheNextRunsRetry) {
    auto link = startWizard(1);
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(cutAt("instalacao.adicionar-remover"));
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    const Progress cut = stream(*link, "/api/install");
    EXPECT_TRUE(cut.ended) << cut.raw;
    ASSERT_EQ(waitSetupExit(1, 20s), kInterruptedStatus) << cut.raw << setupOutput();
    ASSERT_EQ(regQuery(kUninstallKey).exitCode, 0) << "cut before the entry was written";
    ASSERT_NO_FATAL_FAILURE(cutAt(""));

    link = startWizard(2);
    ASSERT_TRUE(link);
    EXPECT_EQ(existingInstall(*link), true);
    ASSERT_NO_FATAL_FAILURE(retryCompletes(*link, 2));
    EXPECT_EQ(hosts().size(), 1u);
}

// A re-install cut right after it put aside an install folder that is not this program's (one an
// earlier release made, say, which every mode replaces as it takes its folders): the chunk store
// inside is in the aside folder alone. The next run brings every entry back before its first
// answer, shows the earlier installation, and its retry runs the earlier host with its data.
TEST_F(CutAtAPoint, AReinstallCutWithTheInstallFolderAsideBringsItsEntriesBack) {
    ASSERT_NO_FATAL_FAILURE(installToCompletion(1));
    const std::string earlier = readWindowsFile(kConfigFile);
    const std::string chunk = hostPath(R"(C:\Quelvar\chunks\chunk-0001)");
    std::ofstream(chunk) << "data of the network";

    auto link = startWizard(2);
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    // The same entries in a folder made by hand: its identity is not the one recorded when this
    // program made it, so the install's start puts it aside. The data folder stays ours, so the
    // cut falls at the install folder's rename.
    const fs::path installDir = hostPath(kInstallDir);
    const fs::path madeByHand = installDir.string() + ".feita-a-mao";
    fs::rename(installDir, madeByHand);
    fs::create_directory(installDir);
    for (const auto& entry : fs::directory_iterator(madeByHand))
        fs::rename(entry.path(), installDir / entry.path().filename());
    fs::remove(madeByHand);
    ASSERT_NO_FATAL_FAILURE(cutAt("pastas.posta-de-lado"));
    {
        // Cut as the install takes its folders, before its stream has sent a byte.
        test::StreamClient cut(link->port, progressRequest(*link, "/api/install"));
        EXPECT_TRUE(cut.waitForClose(30s)) << cut.received();
        ASSERT_EQ(waitSetupExit(2, 20s), kInterruptedStatus) << cut.received() << setupOutput();
    }
    ASSERT_FALSE(fs::exists(chunk)) << "cut before the folder was put aside";
    const auto aside = [&] {
        std::size_t count = 0;
        for (const auto& name : entries("C:\\"))
            count += name.starts_with("Quelvar.anterior-") ? 1 : 0;
        return count;
    };
    ASSERT_EQ(aside(), 1u) << testing::PrintToString(entries("C:\\"));
    ASSERT_TRUE(exists(kConfigFile)) << "the data folder was put aside";
    ASSERT_NO_FATAL_FAILURE(cutAt(""));

    link = startWizard(3);
    ASSERT_TRUE(link);
    EXPECT_EQ(slurp(chunk), "data of the network");
    EXPECT_EQ(existingInstall(*link), true);
    EXPECT_EQ(readWindowsFile(kConfigFile), earlier);
    EXPECT_EQ(aside(), 0u) << testing::PrintToString(entries("C:\\"));
    ASSERT_NO_FATAL_FAILURE(retryCompletes(*link, 3));
    EXPECT_EQ(readWindowsFile(kConfigFile), earlier);
    EXPECT_EQ(slurp(chunk), "data of the network");
    EXPECT_EQ(hosts().size(), 1u);
}

// Cut with the first new program in place and the old one aside: the next run puts the old one
// back, byte for byte, before its first answer; its update then places all three.
TEST_F(CutAtAPoint, AnUpdateCutBetweenTwoRenamesIsRolledBack) {
    fs::create_directories(hostPath(kInstallDir));
    const std::pair<std::string_view, const char*> old[] = {
        {kPrograms[0].installed, "old agent"},
        {kPrograms[1].installed, "old watchdog"},
        {kPrograms[2].installed, "old tray"}};
    for (const auto& [path, content] : old)
        std::ofstream(hostPath(path), std::ios::binary) << content;

    auto link = startWizard(1);
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(cutAt("colocacao.QuelvarAgent.exe.primeiro-colocado"));
    const Progress cut = stream(*link, "/api/update", 90s);
    EXPECT_TRUE(cut.ended) << cut.raw;
    ASSERT_EQ(waitSetupExit(1, 20s), kInterruptedStatus) << cut.raw << setupOutput();
    // Where the cut left it: a mix, the old agent only in the staging folder.
    ASSERT_TRUE(readWindowsFile(kPrograms[0].installed) == slurp(downloadsDir() + "/agent.exe"));
    ASSERT_EQ(readWindowsFile(kPrograms[1].installed), "old watchdog");
    ASSERT_NO_FATAL_FAILURE(cutAt(""));

    link = startWizard(2);
    ASSERT_TRUE(link);
    for (const auto& [path, content] : old)
        EXPECT_EQ(readWindowsFile(path), content) << path;
    EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
    expectNoRecord();
    const Progress update = stream(*link, "/api/update", 90s);
    ASSERT_TRUE(update.ended) << update.raw;
    ASSERT_FALSE(update.lines.empty()) << update.raw;
    EXPECT_EQ(update.lines.back(), "COMPLETE_UPDATE") << update.raw;
    for (const Program& program : kPrograms) {
        EXPECT_TRUE(readWindowsFile(program.installed) ==
                    slurp(downloadsDir() + "/" + program.served))
            << program.installed;
    }
}

}  // namespace
}  // namespace quelvar::e2e
