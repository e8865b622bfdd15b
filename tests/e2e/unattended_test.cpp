// The install and the uninstall that management tools run: "/install /answers <file>" and
// "/uninstall /quiet", the shipped program under Wine against the service double, with its
// standard output redirected to a file as a management tool's agent captures it.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "e2e/footprint_paths.hpp"
#include "e2e/service_double_fixture.hpp"
#include "support/install_steps.hpp"

namespace quelvar::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAnswers = R"(C:\deploy\answers.json)";
// A Unix exit status keeps the low eight bits of the Windows one. An answers file the program
// cannot use is a command to correct, as a bad command line is.
constexpr int kInvalidInput = 1639 & 0xFF;
// Where Wine's task service keeps the boot tasks (one file each, in a folder per task folder).
constexpr std::string_view kAgentTask = R"(C:\windows\system32\tasks\Quelvar\QuelvarAgent)";
constexpr std::string_view kWatchdogTask = R"(C:\windows\system32\tasks\Quelvar\QuelvarWatchdog)";

class Unattended : public ServiceDoubleSandbox {
  protected:
    // The answer file, with the Unix mode from which Wine makes its access list up: the others'
    // bits become Everyone's rights (0600: only the owner, the account that runs the program).
    void writeAnswers(const std::string& text, mode_t mode = 0600) {
        const fs::path path = hostPath(kAnswers);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
    }
    std::string log() const { return readWindowsFile(R"(C:\ProgramData\Quelvar\setup.log)"); }
    std::vector<std::string> servicePaths() {
        std::vector<std::string> paths;
        for (const auto& entry : requests())
            paths.push_back(entry.value("path", ""));
        return paths;
    }
};

// The example of the deployment page, as it stands, installs the host; the quiet uninstall that
// the Add/Remove Programs entry names removes it again, with no box for anyone to close.
TEST_F(Unattended, InstallsFromTheExampleAnswerFileThenUninstallsQuietly) {
    // A message box would wait for someone to close it, as on Windows (see wine-notes).
    const CommandResult graphics = runWindows(
        {"reg", "add", R"(HKCU\Software\Wine\Drivers)", "/v", "Graphics", "/d", "null", "/f"});
    ASSERT_EQ(graphics.exitCode, 0) << graphics.out << graphics.err;
    writeAnswers(slurp(QUELVAR_E2E_ANSWERS_EXAMPLE));

    startSetup({"/INSTALL", "/answers", std::string(kAnswers)});
    const auto installed = waitSetupExit(180s);
    ASSERT_TRUE(installed.has_value()) << "still running:\n" << setupOutput();
    EXPECT_EQ(*installed, 0) << setupOutput();
    EXPECT_EQ(test::withSpeedCut(outputLines(setupOutput())), test::kWholeInstallLines)
        << setupOutput();

    // No page, no port: nothing was opened for a person.
    EXPECT_TRUE(browserCalls().empty());
    for (int port = 7422; port <= 7430; ++port)
        EXPECT_TRUE(loopbackPortFree(port)) << port;

    // The host the example describes, registered once by this machine's account.
    const nlohmann::json known = hosts();
    ASSERT_EQ(known.size(), 1u) << known.dump(2);
    EXPECT_EQ(known[0]["registration"]["name"], "ESCRITORIO-01");
    EXPECT_EQ(known[0]["registration"]["mode"], "flex");
    EXPECT_EQ(known[0]["registration"]["reserved_gb"], 50);
    EXPECT_EQ(known[0]["owner"], kAccountEmail);
    const auto paths = servicePaths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/auth/login"), 1);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/hosts/register"), 1);

    // What a wizard install leaves, and the entry's quiet uninstall.
    for (std::string_view file :
         {kAgentExe, kWatchdogExe, kTrayExe, kInstalledSetupExe, kConfigFile})
        EXPECT_TRUE(exists(file)) << file;
    const CommandResult entry = regQuery(kUninstallKey);
    EXPECT_NE(entry.out.find(R"("C:\Quelvar\QuelvarSetup.exe" /uninstall /quiet)"),
              std::string::npos)
        << "reg query exited " << entry.exitCode << "\n"
        << entry.out << entry.err;
    // For the machine, whoever ran it: the agent and the watchdog by their boot tasks (which
    // Wine's task service keeps as files in its tasks folder), the tray at every user's logon;
    // nothing of the agents in a Run key. Wine's engine cannot run a task, so the agent answering
    // was started directly, which the log says.
    const std::string machineRun = regQuery(kMachineRunKey).out;
    EXPECT_NE(machineRun.find("QuelvarTray"), std::string::npos) << machineRun;
    EXPECT_EQ(machineRun.find("QuelvarAgent"), std::string::npos) << machineRun;
    EXPECT_EQ(machineRun.find("QuelvarWatchdog"), std::string::npos) << machineRun;
    EXPECT_EQ(regQuery(kRunKey).out.find("QuelvarAgent"), std::string::npos);
    for (std::string_view task : {kAgentTask, kWatchdogTask})
        EXPECT_TRUE(exists(task)) << task;
    // The one account the folders are made for is the one the tasks run as.
    EXPECT_NE(regQuery(R"(HKLM\SOFTWARE\Quelvar\Setup)").out.find("ContaDosAgentes"),
              std::string::npos);
    EXPECT_NE(regQuery(R"(HKLM\SOFTWARE\Quelvar\Setup)").out.find("S-1-5-19"), std::string::npos);
    EXPECT_EQ(test::request(7420, "GET", "/api/status").status, 200);
    EXPECT_NE(log().find("[start] o motor de tarefas nao inicia a tarefa QuelvarAgent"),
              std::string::npos)
        << log();
    // The answer file's secret never reaches the log.
    const std::string text = log();
    EXPECT_NE(text.find("instalacao sem assistente"), std::string::npos) << text;
    // Its banner, logged before the folders are taken, waited in memory: no line made a data folder
    // that the install then had to put aside.
    EXPECT_EQ(text.find(R"([pastas] C:\ProgramData\Quelvar nao foi feita por este programa)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(kAccountPassword), std::string::npos) << text;

    // The quiet uninstall, as a management tool runs it from the entry.
    startProgram(kInstalledSetupExe, {"/uninstall", "/quiet"});
    const auto removed = waitSetupExit(120s);
    ASSERT_TRUE(removed.has_value()) << "still running (a box?):\n" << setupOutput();
    EXPECT_EQ(*removed, 0) << setupOutput();
    const auto lines = outputLines(setupOutput());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "O Quelvar foi removido deste computador."),
              lines.end())
        << setupOutput();
    EXPECT_FALSE(exists(kConfigFile));
    EXPECT_NE(regQuery(kUninstallKey).exitCode, 0);
    EXPECT_NE(test::request(7420, "GET", "/api/status").status, 200);
    for (std::string_view task : {kAgentTask, kWatchdogTask})
        EXPECT_FALSE(exists(task)) << task;
    EXPECT_EQ(regQuery(kMachineRunKey).out.find("QuelvarTray"), std::string::npos);
}

// What a fleet's tools run the second time: silence alone is refused at once; the install run
// again keeps its host; the update and the repair need no answers; "/log" keeps a copy.
TEST_F(Unattended, RunsAgainUpdatesAndRepairsWithoutEverWaiting) {
    startSetup({"/S"});
    EXPECT_EQ(waitSetupExit(30s), kInvalidInput) << setupOutput();
    EXPECT_EQ(outputLines(setupOutput()).front(),
              "ERRO: nada a fazer sem o assistente: para instalar sem assistente use /install "
              "/answers <arquivo>; para atualizar, /update; para reparar, /repair; para remover, "
              "/uninstall /quiet");
    EXPECT_TRUE(browserCalls().empty());

    writeAnswers(slurp(QUELVAR_E2E_ANSWERS_EXAMPLE));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        startSetup({"/install", "/answers", std::string(kAnswers)});
        EXPECT_EQ(waitSetupExit(180s), 0) << setupOutput();
    }
    const auto again = outputLines(setupOutput());
    EXPECT_NE(std::find(again.begin(), again.end(), "DONE: Agente ja em execucao"), again.end())
        << setupOutput();
    const nlohmann::json known = hosts();
    ASSERT_EQ(known.size(), 1u) << known.dump(2);
    const auto paths = servicePaths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/hosts/register"), 1);
    EXPECT_NE(std::find(again.begin(), again.end(),
                        "DONE: Host mantido: " + known[0].value("host_id", "")),
              again.end())
        << setupOutput();

    startSetup({"/update"});
    EXPECT_EQ(waitSetupExit(180s), 0) << setupOutput();
    EXPECT_EQ(outputLines(setupOutput()).back(), "COMPLETE_UPDATE") << setupOutput();

    // An agent program deleted: the repair downloads the three as one set, and the agent
    // answers.
    const auto fetched = [](const std::vector<std::string>& seen, std::string_view path) {
        return std::count(seen.begin(), seen.end(), path);
    };
    const auto before = servicePaths();
    ASSERT_TRUE(fs::remove(hostPath(kAgentExe)));
    startSetup({"/repair", "/log", R"(C:\deploy\reparo.log)"});
    EXPECT_EQ(waitSetupExit(180s), 0) << setupOutput();
    EXPECT_EQ(outputLines(setupOutput()).back(), "COMPLETE") << setupOutput();
    EXPECT_TRUE(exists(kAgentExe));
    const auto after = servicePaths();
    for (std::string_view program : {"/download/agent", "/download/watchdog", "/download/tray"})
        EXPECT_EQ(fetched(after, program), fetched(before, program) + 1) << program;
    const std::string copy = readWindowsFile(R"(C:\deploy\reparo.log)");
    EXPECT_NE(copy.find("[reparo] DONE: Maquina conectada a rede Quelvar"), std::string::npos)
        << copy;
    // Only this run's lines: no earlier run's heading (the repair's autostart step writes its
    // line under the install's tag, as the update's does).
    for (std::string_view earlier : {"instalacao sem assistente", "atualizacao sem assistente"})
        EXPECT_EQ(copy.find(earlier), std::string::npos) << earlier;
    EXPECT_EQ(test::request(7420, "GET", "/api/status").status, 200);
}

// An installation for the machine as the release before this one left it: its agents in the
// machine's Run key, no note of their account nor of the folders it made, chunks in its store and
// a DLL a user dropped beside the programs. The update takes new folders for LocalService, every
// chunk comes back, the DLL stays where the old folder went, and the agents move to the boot
// tasks. (Wine keeps no access lists: that the old grants to Users are gone is shown by the
// AccessCheck tests of the lists; here, that nothing is lost on the way.)
TEST_F(Unattended, AnUpdateOverTheEarlierReleasesInstallKeepsEveryChunk) {
    writeAnswers(slurp(QUELVAR_E2E_ANSWERS_EXAMPLE));
    startSetup({"/install", "/answers", std::string(kAnswers)});
    ASSERT_EQ(waitSetupExit(180s), 0) << setupOutput();

    // Back to the earlier release's state: its note of the folders it made named no list (they
    // all had the one open to every user), and it noted neither account nor start.
    constexpr const char* kStateKey = R"(HKLM\SOFTWARE\Quelvar\Setup)";
    for (const char* value : {"ContaDosAgentes", "InicioDosAgentes"})
        (void)runWindows({"reg", "delete", kStateKey, "/v", value, "/f", "/reg:64"});
    const std::string state = regQuery(kStateKey).out;
    const std::size_t notes = state.find("{\"pastas\"");
    ASSERT_NE(notes, std::string::npos) << state;
    std::string folders = state.substr(notes, state.find('\n', notes) - notes);
    while (!folders.empty() && (folders.back() == '\r' || folders.back() == ' '))
        folders.pop_back();
    for (std::size_t at; (at = folders.find(",\"lista\":\"")) != std::string::npos;)
        folders.erase(at, folders.find("\"}", at) + 1 - at);
    const CommandResult noted =
        runWindows({"reg", "add", kStateKey, "/v", "PastasFeitas", "/d", folders, "/f", "/reg:64"});
    ASSERT_EQ(noted.exitCode, 0) << noted.out << noted.err;
    ASSERT_EQ(regQuery(kStateKey).out.find("lista"), std::string::npos) << regQuery(kStateKey).out;
    fs::remove_all(fs::path(hostPath(kAgentTask)).parent_path());
    for (const auto& [name, exe] :
         {std::pair{"QuelvarAgent", kAgentExe}, std::pair{"QuelvarWatchdog", kWatchdogExe}}) {
        const CommandResult added = runWindows({"reg", "add", kMachineRunKey, "/v", name, "/t",
                                                "REG_SZ", "/d", std::string(exe), "/f", "/reg:64"});
        ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
    }
    // The chunk folder the install made, with chunks the agent wrote.
    const fs::path chunks = hostPath(R"(C:\Quelvar\chunks)");
    ASSERT_TRUE(fs::is_directory(chunks));
    fs::create_directories(chunks / "ab");
    constexpr int kChunks = 40;
    for (int i = 0; i < kChunks; ++i)
        std::ofstream(chunks / (i % 2 ? "ab" : "") / ("chunk-" + std::to_string(i)))
            << "dados " << i;
    std::ofstream(hostPath(R"(C:\Quelvar\version.dll)")) << "codigo de um usuario";

    startSetup({"/update"});
    ASSERT_EQ(waitSetupExit(180s), 0) << setupOutput();
    EXPECT_EQ(outputLines(setupOutput()).back(), "COMPLETE_UPDATE") << setupOutput();

    for (int i = 0; i < kChunks; ++i) {
        const fs::path chunk = chunks / (i % 2 ? "ab" : "") / ("chunk-" + std::to_string(i));
        EXPECT_EQ(slurp(chunk.string()), "dados " + std::to_string(i)) << chunk << "\n" << log();
    }
    EXPECT_FALSE(exists(R"(C:\Quelvar\version.dll)"));
    bool asideHoldsIt = false;
    for (const std::string& name : entries("C:\\")) {
        if (name.starts_with("Quelvar.anterior-"))
            asideHoldsIt = asideHoldsIt || exists("C:\\" + name + R"(\version.dll)");
    }
    EXPECT_TRUE(asideHoldsIt) << log();
    EXPECT_NE(log().find(R"([pastas] C:\Quelvar foi feita para outra conta: posta de lado)"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find(R"([pastas] o que esta em C:\Quelvar\chunks passou a conta S-1-5-19)"),
              std::string::npos)
        << log();
    const std::string machineRun = regQuery(kMachineRunKey).out;
    EXPECT_EQ(machineRun.find("QuelvarAgent"), std::string::npos) << machineRun;
    EXPECT_NE(machineRun.find("QuelvarTray"), std::string::npos) << machineRun;
    for (std::string_view task : {kAgentTask, kWatchdogTask})
        EXPECT_TRUE(exists(task)) << task;
    EXPECT_NE(regQuery(kStateKey).out.find("S-1-5-19"), std::string::npos)
        << regQuery(kStateKey).out;
    EXPECT_EQ(test::request(7420, "GET", "/api/status").status, 200);
}

// A management tool that runs installers in a job ending everything in it when it closes: the
// agents the install started are not the installer's, and outlive the job.
TEST_F(Unattended, TheAgentsOutliveAToolsJobThatEndsWithTheInstall) {
    startSetup({"/?"});  // brings the program into the machine
    ASSERT_EQ(waitSetupExit(30s), 0) << setupOutput();
    const std::string launcher = std::string(kStandinDir) + R"(\in_closing_job.exe)";
    fs::copy_file(std::string(QUELVAR_E2E_WINDOWS_BUILD) + "/tests/standins/in_closing_job.exe",
                  hostPath(launcher));
    writeAnswers(slurp(QUELVAR_E2E_ANSWERS_EXAMPLE));

    startProgram(launcher, {std::string(kSetupExe), "/install", "/answers", std::string(kAnswers)});
    EXPECT_EQ(waitSetupExit(180s), 0) << setupOutput();
    std::this_thread::sleep_for(2s);  // what the job's end takes with it is gone by now
    EXPECT_EQ(test::request(7420, "GET", "/api/status").status, 200)
        << "the agent ended with the tool's job";
}

// Each file is refused before anything happens: its message names what is wrong, the exit status
// says the command is to be corrected, and neither the machine nor the service saw anything of it.
TEST_F(Unattended, ARefusedAnswerFileChangesNothingAndCallsNoOne) {
    const std::string good = slurp(QUELVAR_E2E_ANSWERS_EXAMPLE);
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        const char* says;
    };
    const Case cases[] = {
        {"readable by every user", good, 0644, "Everyone (ler)"},
        {"not JSON", "email=ana@example.com\npassword=senha-de-teste\n", 0600, "JSON valido"},
        {"a member misspelt",
         R"({"email": "ana@example.com", "password": "senha-de-teste", "machine": "X"})", 0600,
         "membro desconhecido \"machine\""},
        {"a letter that is not one",
         R"({"email": "ana@example.com", "password": "senha-de-teste",
             "drives": [{"letter": "C:\\Windows", "bytes": 1}]})",
         0600, "\"drives\"[0].\"letter\""},
        {"a size that is not positive",
         R"({"email": "ana@example.com", "password": "senha-de-teste",
             "drives": [{"letter": "D", "bytes": 0}]})",
         0600, "\"drives\"[0].\"bytes\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAnswers(c.text, c.mode);
        startSetup({"/install", "/answers", std::string(kAnswers)});
        EXPECT_EQ(waitSetupExit(60s), kInvalidInput) << setupOutput();
        const auto lines = outputLines(setupOutput());
        ASSERT_GE(lines.size(), 2u) << setupOutput();
        EXPECT_EQ(lines[0], "ERRO: Arquivo de respostas recusado");
        EXPECT_NE(lines[1].find(c.says), std::string::npos) << lines[1];
        EXPECT_EQ(setupOutput().find(kAccountPassword), std::string::npos);
    }
    EXPECT_EQ(requests(), nlohmann::json::array()) << "the program called the service";
    EXPECT_FALSE(exists(kInstallDir));
    EXPECT_FALSE(exists(kConfigFile));
    EXPECT_NE(regQuery(kUninstallKey).exitCode, 0);
    EXPECT_EQ(log().find(kAccountPassword), std::string::npos);

    // "/install" without its file is a command line to correct, not a wizard.
    startSetup({"/install"});
    EXPECT_EQ(waitSetupExit(60s), kInvalidInput) << setupOutput();
    EXPECT_TRUE(browserCalls().empty());
}

// Each class of failure reaches the tool as its own code, of which a Unix parent sees the low
// eight bits: a refused account is for a person, a program the service did not give is worth a
// retry, a program that fails its signature check is for support, and a failure of no class
// stays the generic one.
TEST_F(Unattended, EachClassOfFailureExitsWithItsCode) {
    writeAnswers(slurp(QUELVAR_E2E_ANSWERS_EXAMPLE));
    const struct {
        const char* name;
        nlohmann::json behaviour;
        int code;
    } cases[] = {
        {"the service refuses the account", {{"login", "refuse"}}, 1326},
        {"the registration names no host", {{"register_host", "empty"}}, 1603},
        {"the service does not give a program", {{"download", {{"tray", "missing"}}}}, 1612},
        {"a program fails its signature check", {{"download", {{"agent", "unsigned"}}}}, 577},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setBehaviour({{"login", "ok"},
                      {"register_host", "ok"},
                      {"download", {{"agent", "ok"}, {"tray", "ok"}}}});
        setBehaviour(c.behaviour);
        startSetup({"/install", "/answers", std::string(kAnswers)});
        const auto code = waitSetupExit(180s);
        ASSERT_TRUE(code.has_value()) << "still running:\n" << setupOutput();
        EXPECT_EQ(*code, c.code & 0xFF) << setupOutput();
        EXPECT_NE(log().find("(saida " + std::to_string(c.code) + ")"), std::string::npos) << log();
    }
}

}  // namespace
}  // namespace quelvar::e2e
