// The install, the retry of the agent's start and the update, end to end: the Windows build under
// Wine, the service double behind it, and the real progress stream read over a socket. The
// program runs with its built-in timings (speed test, settle delay, confirmation polls), so each
// install takes half a minute; failures are followed by a second call on the same program to
// show that the wizard stays usable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/footprint_paths.hpp"
#include "e2e/service_double_fixture.hpp"
#include "support/install_steps.hpp"

namespace quelvar::e2e {
namespace {

namespace fs = std::filesystem;

using test::kSpeedLine;
using test::kWholeInstallLines;

// Parts of the whole install: up to the transfers, from them to the start, and the confirmed
// start to the end.
std::vector<std::string> installLines(std::size_t from, std::size_t to) {
    return {kWholeInstallLines.begin() + static_cast<std::ptrdiff_t>(from),
            kWholeInstallLines.begin() + static_cast<std::ptrdiff_t>(to)};
}
const std::vector<std::string> kUpToDownloads = installLines(0, 11);
const std::vector<std::string> kFromDownloadsToStart = installLines(11, 15);
const std::vector<std::string> kConfirmedStart = installLines(15, kWholeInstallLines.size());

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::vector<std::string>& kWholeInstall = kWholeInstallLines;

// The lines with the speed line cut to its start.
std::vector<std::string> shape(const std::vector<std::string>& lines) {
    return test::withSpeedCut(lines);
}

struct RegValue {
    std::string type;
    std::string data;
    bool operator==(const RegValue&) const = default;
};

void PrintTo(const RegValue& v, std::ostream* os) {
    *os << v.type << " " << v.data;
}

// The values of one key in `reg query` output: "    Name    REG_SZ    data".
std::map<std::string, RegValue> regValues(const std::string& output) {
    static const std::regex line(R"(^\s+(\S+)\s+(REG_\w+)\s+(.*?)\r?$)");
    std::map<std::string, RegValue> values;
    std::istringstream in(output);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line))
            values[m[1]] = {m[2], m[3]};
    }
    return values;
}

// The agent's local status, as the program probes it.
test::HttpAnswer agentStatus() {
    return test::request(7420, "GET", "/api/status");
}

class Install : public ServiceDoubleSandbox {
  protected:
    // Leftovers of a transfer: a "*.download" file in C:\Quelvar.
    std::vector<std::string> partialDownloads() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(hostPath(R"(C:\Quelvar)"), ec)) {
            if (entry.path().extension() == ".download")
                found.push_back(entry.path().string());
        }
        return found;
    }

    // The stream of a failure: the report's fields, checked against the program's constants.
    void expectFailure(const Progress& progress, const std::string& reason,
                       const std::string& detail) {
        ASSERT_GE(progress.lines.size(), 2u) << progress.raw;
        EXPECT_EQ(progress.lines[progress.lines.size() - 2], "ERRO: " + reason);
        const nlohmann::json expected = {{"detail", detail},
                                         {"log", std::string(kSetupLog)},
                                         {"reason", reason},
                                         {"repair_url", kApiBase + "/reparo"}};
        EXPECT_EQ(progress.failure(), expected) << progress.failureText();
        // The page reads the report's members in this order.
        EXPECT_EQ(progress.failureText().rfind("{\"detail\":", 0), 0u) << progress.failureText();
    }

    // A whole install on a new program instance, ended by the program itself.
    void installToCompletion(std::size_t nth = 1) {
        const auto link = startWizard(nth);
        ASSERT_TRUE(link);
        ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
        const Progress progress = stream(*link, "/api/install");
        ASSERT_TRUE(progress.ended) << progress.raw;
        ASSERT_EQ(shape(progress.lines), kWholeInstall) << progress.raw;
        ASSERT_EQ(waitSetupExit(10s), 0) << setupOutput();
    }

    // A console window sitting in a folder of the prefix: a program whose working directory the
    // folder is, which Windows (and Wine) then hold open without admitting DELETE.
    HostProcess startConsoleIn(std::string_view folder) {
        const std::string console = hostPath(R"(C:\standins\console.exe)");
        fs::create_directories(fs::path(console).parent_path());
        fs::copy_file(
            std::string(QUELVAR_E2E_WINDOWS_BUILD) + "/tests/agents/quelvar_test_idle.exe", console,
            fs::copy_options::overwrite_existing);
        const char* debug = std::getenv("WINEDEBUG");
        HostProcess process({"wine", R"(C:\standins\console.exe)"},
                            {{"WINEPREFIX", prefix()}, {"WINEDEBUG", debug ? debug : "-all"}},
                            hostPath(folder), prefix() + "/../console.out",
                            prefix() + "/../console.err");
        std::this_thread::sleep_for(3s);  // until Wine has set its working directory
        return process;
    }

    // Waits until the double has seen `more` heartbeats of the host beyond those it had.
    bool heartbeatsGrow(const std::string& hostID, int more, std::chrono::seconds limit) {
        auto beats = [&]() -> int {
            for (const auto& host : hosts()) {
                if (host["host_id"] == hostID)
                    return host["heartbeats"].get<int>();
            }
            return -1;
        };
        const int start = beats();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (start >= 0 && beats() >= start + more)
                return true;
            std::this_thread::sleep_for(250ms);
        }
        return false;
    }
};

TEST_F(Install, LeavesARegisteredRunningHostAndEnds) {
    const auto link = startWizard();
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    const auto started = std::chrono::steady_clock::now();
    const Progress progress = stream(*link, "/api/install");
    ASSERT_TRUE(progress.ended) << "the stream did not end:\n" << progress.raw;
    EXPECT_EQ(shape(progress.lines), kWholeInstall) << progress.raw;
    const auto code = waitSetupExit(5s);
    EXPECT_EQ(code, 0) << "the program did not end on its own after the install; output:\n"
                       << setupOutput();
    // The agent programs it started run on; none of them may have inherited its listener.
    EXPECT_TRUE(loopbackPortFree(link->port))
        << "port " << link->port << " still taken after the program ended";
    std::cerr << "[e2e] install stream took "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                  started)
                     .count()
              << " s\n";

    // The service knows one host, registered with the wizard's choices by this machine.
    const nlohmann::json known = hosts();
    ASSERT_EQ(known.size(), 1u) << known.dump(2);
    const nlohmann::json& host = known[0];
    const std::string guid = machineGuid();
    ASSERT_FALSE(guid.empty());
    const nlohmann::json& registration = host["registration"];
    EXPECT_EQ(registration["hardware_id"], guid);
    EXPECT_EQ(registration["name"], "estacao-teste");
    EXPECT_EQ(registration["mode"], "dedicado");
    EXPECT_EQ(registration["reserved_gb"], 75);
    EXPECT_EQ(registration["agent_version"], "2.0.9");
    EXPECT_EQ(host["owner"], kAccountEmail);

    // The agent's configuration, byte for byte.
    const std::string expectedConfig =
        "{\n"
        "  \"host_id\": \"" +
        host["host_id"].get<std::string>() +
        "\",\n"
        "  \"host_token\": \"" +
        host["host_token"].get<std::string>() +
        "\",\n"
        "  \"machine_name\": \"estacao-teste\",\n"
        "  \"mode\": \"dedicado\",\n"
        "  \"drive_configs\": [\n"
        "    {\n"
        "      \"letter\": \"C\",\n"
        "      \"reserved_bytes\": 75000000000\n"
        "    }\n"
        "  ],\n"
        "  \"hardware_id\": \"" +
        guid +
        "\",\n"
        "  \"agent_version\": \"2.0.9\"\n"
        "}";
    EXPECT_EQ(readWindowsFile(kConfigFile), expectedConfig);

    // The programs as the service signed them, and the setup's own copy for the uninstall.
    const std::pair<std::string_view, std::string> programs[] = {
        {kAgentExe, downloadsDir() + "/agent.exe"},
        {kWatchdogExe, downloadsDir() + "/watchdog.exe"},
        {kTrayExe, downloadsDir() + "/tray.exe"},
        {kInstalledSetupExe, QUELVAR_E2E_SETUP_EXE},
    };
    for (const auto& [installed, original] : programs) {
        ASSERT_TRUE(exists(installed)) << installed;
        EXPECT_TRUE(readWindowsFile(installed) == slurp(original))
            << installed << " differs from " << original;
    }
    EXPECT_TRUE(partialDownloads().empty()) << testing::PrintToString(partialDownloads());

    const CommandResult run = regQuery(kRunKey);
    const auto autostart = regValues(run.out);
    for (const auto& [name, path] :
         {std::pair{"QuelvarAgent", kAgentExe}, std::pair{"QuelvarWatchdog", kWatchdogExe},
          std::pair{"QuelvarTray", kTrayExe}}) {
        ASSERT_TRUE(autostart.contains(name)) << name << " missing:\n" << run.out;
        EXPECT_EQ(autostart.at(name), (RegValue{"REG_SZ", std::string(path)})) << name;
    }
    // The agents run as the desktop user its Run key starts them as, and the folders are made
    // for that one account (Wine's only user).
    const auto state = regValues(regQuery(R"(HKLM\SOFTWARE\Quelvar\Setup)").out);
    ASSERT_TRUE(state.contains("ContaDosAgentes"));
    EXPECT_TRUE(state.at("ContaDosAgentes").data.starts_with("S-1-5-21-"))
        << state.at("ContaDosAgentes").data;

    const CommandResult uninstall = regQuery(kUninstallKey);
    ASSERT_EQ(uninstall.exitCode, 0) << uninstall.out << uninstall.err;
    const std::map<std::string, RegValue> expectedUninstall = {
        {"DisplayName", {"REG_SZ", "Quelvar"}},
        {"DisplayVersion", {"REG_SZ", "2.0.9"}},
        {"Publisher", {"REG_SZ", "Quelvar Tecnologia"}},
        {"DisplayIcon", {"REG_SZ", R"(C:\Quelvar\QuelvarSetup.exe)"}},
        {"InstallLocation", {"REG_SZ", R"(C:\Quelvar)"}},
        {"URLInfoAbout", {"REG_SZ", kSiteOrigin}},
        {"UninstallString", {"REG_SZ", R"("C:\Quelvar\QuelvarSetup.exe" /uninstall)"}},
        {"QuietUninstallString", {"REG_SZ", R"("C:\Quelvar\QuelvarSetup.exe" /uninstall /quiet)"}},
        {"NoModify", {"REG_DWORD", "0x1"}},
        {"NoRepair", {"REG_DWORD", "0x1"}},
    };
    auto entry = regValues(uninstall.out);
    // The date varies with the day: its shape is what is fixed. The size is the kilobytes,
    // rounded up, of the four files placed, which are the originals byte for byte.
    const RegValue installDate = entry["InstallDate"];
    const RegValue estimatedSize = entry["EstimatedSize"];
    entry.erase("InstallDate");
    entry.erase("EstimatedSize");
    EXPECT_EQ(entry, expectedUninstall) << uninstall.out;
    EXPECT_EQ(installDate.type, "REG_SZ") << uninstall.out;
    EXPECT_TRUE(installDate.data.size() == 8 &&
                std::ranges::all_of(installDate.data, [](char c) { return c >= '0' && c <= '9'; }))
        << uninstall.out;
    std::size_t placedBytes = 0;
    for (const auto& program : programs)
        placedBytes += slurp(program.second).size();
    EXPECT_EQ(estimatedSize.type, "REG_DWORD") << uninstall.out;
    std::ostringstream kilobytes;
    kilobytes << "0x" << std::hex << (placedBytes + 1023) / 1024;
    EXPECT_EQ(estimatedSize.data, kilobytes.str()) << uninstall.out;

    // The agent outlives the setup: it answers locally and keeps beating to the service.
    const test::HttpAnswer status = agentStatus();
    EXPECT_EQ(status.status, 200) << status.raw;
    EXPECT_NE(status.body.find("\"ws_connected\":true"), std::string::npos) << status.body;
    EXPECT_GE(host["heartbeats"].get<int>(), 1);
    EXPECT_TRUE(heartbeatsGrow(host["host_id"], 1, 10s)) << hosts().dump(2);
}

// Without a login the install stops before calling anything; the wizard stays up, and a retry
// of the start on a machine with no installation names the file it could not read.
TEST_F(Install, WithoutLoginStopsAtOnceAndTheWizardStaysUp) {
    const auto link = startWizard();
    ASSERT_TRUE(link);

    const Progress install = stream(*link, "/api/install", 30s);
    ASSERT_TRUE(install.ended) << install.raw;
    EXPECT_EQ(install.lines.size(), 2u) << install.raw;
    expectFailure(install, "Sessao expirada",
                  "o wizard chegou na instalacao sem e-mail em memoria — volte ao inicio e faca "
                  "login novamente");
    EXPECT_EQ(requests(), nlohmann::json::array()) << "the program called the service";
    EXPECT_FALSE(exists(kConfigFile));

    const Progress retry = stream(*link, "/api/retry-start", 30s);
    ASSERT_TRUE(retry.ended) << retry.raw;
    EXPECT_EQ(retry.lines.size(), 2u) << retry.raw;
    const nlohmann::json report = retry.failure();
    EXPECT_EQ(retry.lines.front(), "ERRO: Instalacao nao encontrada nesta maquina");
    EXPECT_EQ(report["reason"], "Instalacao nao encontrada nesta maquina");
    const std::string detail = report.value("detail", "");
    EXPECT_EQ(detail.rfind(R"(nao foi possivel ler C:\ProgramData\Quelvar\config.json ()", 0), 0u)
        << detail;
    EXPECT_TRUE(detail.ends_with(") — refaca a instalacao do inicio")) << detail;
    EXPECT_FALSE(exists(kAgentExe));

    EXPECT_FALSE(waitSetupExit(0ms).has_value()) << "a failure ended the program";
    EXPECT_EQ(test::request(link->port, "GET", "/health").status, 200);
}

// A registration answered without a host id stops the install before anything is written; once
// the service answers properly, the same wizard installs.
TEST_F(Install, RegistrationWithoutHostIdFailsThenTheSameWizardInstalls) {
    const auto link = startWizard();
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    setBehaviour({{"register_host", "empty"}});

    const Progress failed = stream(*link, "/api/install");
    ASSERT_TRUE(failed.ended) << failed.raw;
    EXPECT_EQ(shape(failed.lines),
              concat({std::vector<std::string>(kUpToDownloads.begin(), kUpToDownloads.begin() + 5),
                      {"ERRO: Falha ao registrar a maquina", "FAILED:" + failed.failureText()}}))
        << failed.raw;
    expectFailure(failed, "Falha ao registrar a maquina",
                  "o registro na rede Quelvar nao completou: host_id vazio");
    EXPECT_FALSE(exists(kConfigFile));
    EXPECT_FALSE(exists(kAgentExe));
    EXPECT_FALSE(waitSetupExit(0ms).has_value()) << "a failure ended the program";

    setBehaviour({{"register_host", "ok"}});
    const Progress second = stream(*link, "/api/install");
    ASSERT_TRUE(second.ended) << second.raw;
    EXPECT_EQ(shape(second.lines), kWholeInstall) << second.raw;
    EXPECT_EQ(waitSetupExit(5s), 0) << setupOutput();
    const nlohmann::json known = hosts();
    ASSERT_EQ(known.size(), 1u) << known.dump(2);
    EXPECT_NE(readWindowsFile(kConfigFile)
                  .find("\"host_id\": \"" + known[0]["host_id"].get<std::string>() + "\""),
              std::string::npos);
}

// An unsigned watchdog keeps the whole set out: no program is placed and nothing is set to start
// with Windows. A program a user then puts where the agent belongs is not the publisher's, and a
// retry of the start refuses to run it (elevated, as it would run).
TEST_F(Install, UnsignedWatchdogPlacesNothingAndAPlantedAgentIsNeverStarted) {
    const auto link = startWizard();
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    setBehaviour({{"download", {{"watchdog", "unsigned"}}}});

    const Progress failed = stream(*link, "/api/install");
    ASSERT_TRUE(failed.ended) << failed.raw;
    EXPECT_EQ(
        shape(failed.lines),
        concat({kUpToDownloads,
                {"ERRO: Falha ao baixar QuelvarWatchdog.exe", "FAILED:" + failed.failureText()}}))
        << failed.raw;
    const nlohmann::json report = failed.failure();
    EXPECT_EQ(report["reason"], "Falha ao baixar QuelvarWatchdog.exe");
    const std::string detail = report.value("detail", "");
    EXPECT_EQ(detail.rfind("o download de QuelvarWatchdog.exe nao completou (", 0), 0u) << detail;
    EXPECT_TRUE(detail.ends_with("). Verifique a conexao e tente novamente.")) << detail;

    EXPECT_FALSE(exists(kAgentExe));
    EXPECT_FALSE(exists(kWatchdogExe));
    EXPECT_FALSE(exists(kTrayExe));
    for (const std::string& name : entries(kInstallDir))
        EXPECT_FALSE(name.starts_with(".preparo-")) << "staging left behind: " << name;
    const CommandResult run = regQuery(kRunKey);
    for (const auto& [name, value] : regValues(run.out)) {
        EXPECT_EQ(name.find("Quelvar"), std::string::npos) << name << " set to start: " << run.out;
    }
    EXPECT_EQ(regQuery(kUninstallKey).exitCode, 1) << "an uninstall entry without an install";

    fs::copy_file(downloadsDir() + "/agent-unsigned.exe", hostPath(kAgentExe));
    const Progress retry = stream(*link, "/api/retry-start");
    ASSERT_TRUE(retry.ended) << retry.raw;
    ASSERT_GE(retry.lines.size(), 2u) << retry.raw;
    EXPECT_EQ(retry.lines[retry.lines.size() - 2], "ERRO: O agente nao pode ser iniciado");
    const std::string refused = retry.failure().value("detail", "");
    EXPECT_EQ(refused.rfind("tentativa 3: erro ao iniciar C:\\Quelvar\\QuelvarAgent.exe: ", 0), 0u)
        << refused;
    EXPECT_NE(refused.find("assinatura"), std::string::npos) << refused;
    EXPECT_NE(agentStatus().status, 200) << "the planted agent runs";
    EXPECT_FALSE(waitSetupExit(0ms).has_value()) << "a failure ended the program";
}

// An agent that ends as soon as it starts is started three times; the report names the last
// attempt. Another install on the same wizard fetches the good agent and completes.
TEST_F(Install, AgentThatExitsAtOnceFailsAfterThreeAttemptsThenAGoodOneInstalls) {
    const auto link = startWizard();
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    setBehaviour({{"download", {{"agent", "exits"}}}});

    const Progress failed = stream(*link, "/api/install");
    ASSERT_TRUE(failed.ended) << failed.raw;
    EXPECT_EQ(shape(failed.lines), concat({kUpToDownloads,
                                           kFromDownloadsToStart,
                                           {"ERRO: O agente foi iniciado mas fechou sozinho",
                                            "FAILED:" + failed.failureText()}}))
        << failed.raw;
    expectFailure(failed, "O agente foi iniciado mas fechou sozinho",
                  "tentativa 3: processo morreu antes da verificacao (<nil>)");
    // The page gets the markup characters escaped.
    const std::string escaped =
        R"x("tentativa 3: processo morreu antes da verificacao (\u003cnil\u003e)")x";
    EXPECT_NE(failed.failureText().find(escaped), std::string::npos) << failed.failureText();
    const std::string log = readWindowsFile(kSetupLog);
    int attempts = 0;
    for (std::size_t at = 0; (at = log.find("[start] tentativa ", at)) != std::string::npos; ++at) {
        ++attempts;
    }
    EXPECT_EQ(attempts, 3) << log;
    EXPECT_EQ(regQuery(kUninstallKey).exitCode, 1) << "an uninstall entry for a dead agent";
    EXPECT_FALSE(waitSetupExit(0ms).has_value()) << "a failure ended the program";

    setBehaviour({{"download", {{"agent", "ok"}}}});
    const Progress second = stream(*link, "/api/install");
    ASSERT_TRUE(second.ended) << second.raw;
    EXPECT_EQ(shape(second.lines), kWholeInstall) << second.raw;
    EXPECT_EQ(waitSetupExit(5s), 0) << setupOutput();
    EXPECT_TRUE(readWindowsFile(kAgentExe) == slurp(downloadsDir() + "/agent.exe"));
    EXPECT_EQ(agentStatus().status, 200);

    // Each install registered anew; the configuration names the second host, the one that beats.
    const nlohmann::json known = hosts();
    ASSERT_EQ(known.size(), 2u) << known.dump(2);
    const std::string config = readWindowsFile(kConfigFile);
    int configured = 0;
    for (const auto& host : known) {
        if (config.find(host["host_id"].get<std::string>()) == std::string::npos)
            continue;
        ++configured;
        EXPECT_TRUE(heartbeatsGrow(host["host_id"], 1, 10s)) << known.dump(2);
    }
    EXPECT_EQ(configured, 1) << config;
}

// On an installed machine a second program instance starts the agent again from the
// configuration file and ends.
TEST_F(Install, RetryStartOnAnInstalledMachineCompletes) {
    ASSERT_NO_FATAL_FAILURE(installToCompletion());
    const std::string configBefore = readWindowsFile(kConfigFile);

    const auto link = startWizard(2);
    ASSERT_TRUE(link);
    const Progress retry = stream(*link, "/api/retry-start");
    ASSERT_TRUE(retry.ended) << retry.raw;
    EXPECT_EQ(retry.lines, concat({{"Iniciando agente..."}, kConfirmedStart})) << retry.raw;
    EXPECT_EQ(waitSetupExit(5s), 0) << setupOutput();
    EXPECT_EQ(agentStatus().status, 200);
    EXPECT_EQ(readWindowsFile(kConfigFile), configBefore);
    EXPECT_EQ(hosts().size(), 1u) << "a retry registered again";
}

// The update on an installed machine: a failed transfer keeps the installed programs; the next
// update replaces them and starts them again.
TEST_F(Install, UpdateKeepsTheProgramsOnAFailedTransferAndReplacesThemOnTheNext) {
    ASSERT_NO_FATAL_FAILURE(installToCompletion());
    const std::string hostID = hosts()[0]["host_id"];
    // A stale watchdog in place (the running one's file moved aside, as a rename leaves a mapped
    // file alone): the update must put the service's one there.
    const std::string watchdog = hostPath(kWatchdogExe);
    fs::rename(watchdog, watchdog + ".old");
    { std::ofstream(watchdog, std::ios::binary) << "old watchdog"; }
    const std::string agentBefore = readWindowsFile(kAgentExe);

    const auto link = startWizard(2);
    ASSERT_TRUE(link);
    setBehaviour({{"download", {{"agent", "unsigned"}}}});
    const Progress failed = stream(*link, "/api/update", 60s);
    ASSERT_TRUE(failed.ended) << failed.raw;
    EXPECT_EQ(failed.lines,
              (std::vector<std::string>{
                  "Parando processos...", "DONE: Processos parados", "Baixando novas versoes...",
                  "ERRO: Falha ao baixar QuelvarAgent.exe", "FAILED:" + failed.failureText()}))
        << failed.raw;
    const std::string detail = failed.failure().value("detail", "");
    EXPECT_TRUE(detail.ends_with("). Os binarios anteriores foram mantidos.")) << detail;
    EXPECT_TRUE(readWindowsFile(kAgentExe) == agentBefore) << "the installed agent was changed";
    EXPECT_EQ(readWindowsFile(kWatchdogExe), "old watchdog");
    EXPECT_TRUE(partialDownloads().empty()) << testing::PrintToString(partialDownloads());
    EXPECT_FALSE(waitSetupExit(0ms).has_value()) << "a failure ended the program";

    setBehaviour({{"download", {{"agent", "ok"}}}});
    const Progress update = stream(*link, "/api/update", 60s);
    ASSERT_TRUE(update.ended) << update.raw;
    EXPECT_EQ(update.lines,
              (std::vector<std::string>{"Parando processos...", "DONE: Processos parados",
                                        "Baixando novas versoes...", "DONE: Binarios atualizados",
                                        "Reiniciando processos...", "DONE: Processos reiniciados",
                                        "COMPLETE_UPDATE"}))
        << update.raw;
    EXPECT_EQ(waitSetupExit(5s), 0) << setupOutput();
    EXPECT_TRUE(readWindowsFile(kWatchdogExe) == slurp(downloadsDir() + "/watchdog.exe"))
        << "the watchdog was not replaced";

    // The restarted agent answers and beats again.
    test::HttpAnswer status;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while ((status = agentStatus()).status != 200 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(status.status, 200) << status.raw;
    EXPECT_TRUE(heartbeatsGrow(hostID, 1, 10s)) << hosts().dump(2);
}

TEST_F(Install, NoProgramThatFailsTheSignatureCheckIsEverPlaced) {
    // A file signed by the publisher, with one byte of its DOS stub changed afterwards.
    {
        std::string tampered = slurp(downloadsDir() + "/agent.exe");
        ASSERT_GT(tampered.size(), 0x50u);
        tampered[0x4E] = static_cast<char>(tampered[0x4E] ^ 0x20);
        std::ofstream(downloadsDir() + "/agent-tampered.exe", std::ios::binary) << tampered;
    }
    fs::create_directories(hostPath(R"(C:\Quelvar)"));
    { std::ofstream(hostPath(kAgentExe), std::ios::binary) << "old agent"; }
    const auto link = startWizard();
    ASSERT_TRUE(link);
    const std::pair<const char*, const char*> variants[] = {
        {"unsigned", "o arquivo nao tem assinatura digital"},
        {"foreign", "foi assinado por \"Someone Else\", nao por \"Quelvar Test Publisher\""},
        // The publisher's name in a field nobody checks when the certificate was issued.
        {"unit", "o certificado da assinatura nao tem nome comum (CN)"},
        {"tampered", "a assinatura nao confere com o conteudo"},
        {"missing", "exit status 1"},
    };
    for (const auto& [variant, condition] : variants) {
        SCOPED_TRACE(variant);
        setBehaviour({{"download", {{"agent", variant}}}});
        const Progress failed = stream(*link, "/api/update", 60s);
        ASSERT_TRUE(failed.ended) << failed.raw;
        ASSERT_GE(failed.lines.size(), 2u) << failed.raw;
        EXPECT_EQ(failed.lines[failed.lines.size() - 2], "ERRO: Falha ao baixar QuelvarAgent.exe");
        const std::string detail = failed.failure().value("detail", "");
        EXPECT_NE(detail.find(condition), std::string::npos) << detail;
        EXPECT_EQ(readWindowsFile(kAgentExe), "old agent");
        EXPECT_TRUE(partialDownloads().empty()) << testing::PrintToString(partialDownloads());
    }
    EXPECT_FALSE(waitSetupExit(0ms).has_value()) << "a failure ended the program";
}

// An update whose last program fails leaves the installed set as it was, byte for byte: the
// three are replaced together or not at all. A file a user left under a transfer's old name is
// never used; a folder under a staging folder's name that no record of this program names is a
// user's, and stays where it is, named in the log.
TEST_F(Install, AnUpdateReplacesAllThreeProgramsOrNone) {
    fs::create_directories(hostPath(R"(C:\Quelvar)"));
    const std::pair<std::string_view, const char*> old[] = {
        {kAgentExe, "old agent"}, {kWatchdogExe, "old watchdog"}, {kTrayExe, "old tray"}};
    for (const auto& [path, content] : old)
        std::ofstream(hostPath(path), std::ios::binary) << content;
    const std::string planted = hostPath(R"(C:\Quelvar\QuelvarAgent.exe.download)");
    std::ofstream(planted, std::ios::binary) << "planted by a user";
    const std::string staging = hostPath(R"(C:\Quelvar\.preparo-0000000000000000)");
    fs::create_directories(staging);

    const auto link = startWizard();
    ASSERT_TRUE(link);
    EXPECT_TRUE(fs::exists(staging));
    EXPECT_NE(readWindowsFile(kSetupLog).find(".preparo-0000000000000000 tem o nome de uma area de "
                                              "preparo mas nao foi feita por este programa"),
              std::string::npos);
    const auto entriesBefore = entries(R"(C:\Quelvar)");
    setBehaviour({{"download", {{"tray", "missing"}}}});
    const Progress failed = stream(*link, "/api/update", 60s);
    ASSERT_TRUE(failed.ended) << failed.raw;
    ASSERT_GE(failed.lines.size(), 2u) << failed.raw;
    EXPECT_EQ(failed.lines[failed.lines.size() - 2], "ERRO: Falha ao baixar QuelvarTray.exe");
    const std::string detail = failed.failure().value("detail", "");
    EXPECT_TRUE(detail.ends_with("). Os binarios anteriores foram mantidos.")) << detail;
    for (const auto& [path, content] : old)
        EXPECT_EQ(readWindowsFile(path), content) << path;
    // The folder was not this program's, and the file is none the agent keeps: it stayed where
    // that folder was put aside.
    EXPECT_FALSE(fs::exists(planted));
    EXPECT_NE(readWindowsFile(kSetupLog).find(
                  R"([pastas] QuelvarAgent.exe.download fica em C:\Quelvar.anterior-)"),
              std::string::npos);
    EXPECT_EQ(entries(R"(C:\Quelvar)"), entriesBefore) << "staging left something behind";
    // Only the row that failed is logged: nothing was placed.
    const std::string log = readWindowsFile(kSetupLog);
    EXPECT_NE(log.find("[download] FALHOU QuelvarTray.exe"), std::string::npos) << log;
    EXPECT_EQ(log.find("[download] OK"), std::string::npos) << log;

    setBehaviour({{"download", {{"tray", "ok"}}}});
    const Progress update = stream(*link, "/api/update", 60s);
    ASSERT_TRUE(update.ended) << update.raw;
    ASSERT_FALSE(update.lines.empty()) << update.raw;
    EXPECT_EQ(update.lines.back(), "COMPLETE_UPDATE") << update.raw;
    EXPECT_EQ(waitSetupExit(10s), 0) << setupOutput();
    EXPECT_TRUE(readWindowsFile(kAgentExe) == slurp(downloadsDir() + "/agent.exe"));
    EXPECT_TRUE(readWindowsFile(kTrayExe) == slurp(downloadsDir() + "/tray.exe"));
    EXPECT_FALSE(fs::exists(planted));
}

// A folder of the installation that a user prepared as a link to another folder: nothing the
// install writes may land at the link's target. Windows removes such a link without following
// it; Wine cannot (every call follows its links), so there the install stops before anything
// else, as every mode does over folders it cannot hold as its own.
TEST_F(Install, AFolderPreparedAsALinkIsNeverWrittenThrough) {
    const auto link = startWizard();
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    for (const std::string_view folder : {kInstallDir, kDataDir}) {
        SCOPED_TRACE(folder);
        const std::string victim = hostPath(R"(C:\victim)");
        fs::remove_all(victim);
        fs::create_directories(victim);
        std::ofstream(victim + "/keep.txt") << "keep";
        fs::remove_all(hostPath(folder));
        fs::create_directory_symlink(victim, hostPath(folder));

        const Progress progress = stream(*link, "/api/install");
        ASSERT_TRUE(progress.ended) << progress.raw;
        if (!progress.lines.empty() && progress.lines.back() == "COMPLETE") {
            EXPECT_FALSE(fs::is_symlink(hostPath(folder)));
        } else {
            expectFailure(progress, "As pastas do Quelvar nao podem ser usadas",
                          progress.failure().value("detail", ""));
            EXPECT_NE(progress.failure().value("detail", "").find("nada atras dele foi tocado"),
                      std::string::npos)
                << progress.failureText();
            EXPECT_TRUE(
                progress.failure().value("detail", "").starts_with(std::string(folder) + ": "))
                << progress.failureText();
        }
        EXPECT_EQ(entries(R"(C:\victim)"), std::set<std::string>{"keep.txt"});
        fs::remove(hostPath(folder));
    }
    EXPECT_FALSE(waitSetupExit(0ms).has_value()) << "a failure ended the program";
}

// The Wine processes of this test's prefix whose program is `image` (a file name, any case), by
// the host's view: each one's environment names the prefix, and its command line starts with the
// Windows path it was started from.
std::vector<int> processesOf(const std::string& prefix, const std::string& image) {
    const auto lower = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::vector<int> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string environ = slurp(entry.path().string() + "/environ");
        if (environ.find(std::string("WINEPREFIX=") + prefix + '\0') == std::string::npos)
            continue;
        const std::string cmdline = slurp(entry.path().string() + "/cmdline");
        const std::string program = lower(cmdline.substr(0, cmdline.find('\0')));
        if (program.ends_with("\\" + lower(image)))
            found.push_back(std::stoi(name));
    }
    return found;
}

// The watchdog starts the agent again between the update's "taskkill"s, so an agent runs from
// the old file when it is replaced. It is ended before the file moves: afterwards one agent runs,
// from the new file, and no staging folder is left (it could not be removed with a running
// program in it).
TEST_F(Install, AnAgentRestartedDuringTheUpdateIsEndedBeforeItsFileIsReplaced) {
    setBehaviour({{"download", {{"watchdog", "restarts"}}}});
    ASSERT_NO_FATAL_FAILURE(installToCompletion());
    const std::string restarts = hostPath(R"(C:\watchdog-restarts.log)");
    const auto restartCount = [&] {
        const std::string text = slurp(restarts);
        return std::count(text.begin(), text.end(), '\n');
    };
    const auto restartsBefore = restartCount();

    const auto link = startWizard(2);
    ASSERT_TRUE(link);
    const Progress update = stream(*link, "/api/update", 60s);
    ASSERT_TRUE(update.ended) << update.raw;
    ASSERT_FALSE(update.lines.empty()) << update.raw;
    EXPECT_EQ(update.lines.back(), "COMPLETE_UPDATE") << update.raw;
    EXPECT_EQ(waitSetupExit(10s), 0) << setupOutput();
    const std::string log = readWindowsFile(kSetupLog);
    ASSERT_GT(restartCount(), restartsBefore) << "the watchdog never started the agent again";
    EXPECT_NE(log.find("[colocacao] C:\\Quelvar\\QuelvarAgent.exe ainda em execucao"),
              std::string::npos)
        << log;

    // The restarted watchdog and the update both start an agent; the second one finds the status
    // port taken and ends. Give it the time to.
    std::vector<int> agents;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    do {
        std::this_thread::sleep_for(500ms);
        agents = processesOf(prefix(), "QuelvarAgent.exe");
    } while (agents.size() != 1 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(agents.size(), 1u) << testing::PrintToString(agents);
    for (const std::string& name : entries(kInstallDir))
        EXPECT_FALSE(name.starts_with(".preparo-")) << "staging left behind: " << name;
    EXPECT_TRUE(readWindowsFile(kAgentExe) == slurp(downloadsDir() + "/agent.exe"));
    EXPECT_EQ(agentStatus().status, 200);
}

// A user who started the setup from their Downloads moves its file away while the wizard waits
// and puts their own program under its name, as anyone may do with a running program's file
// that is not held. The copy placed for Add/Remove Programs, which runs it elevated, is still the
// running program's bytes.
TEST_F(Install, TheSetupCopyIsTheRunningProgramWhateverIsPutUnderItsName) {
    const auto link = startWizard();
    ASSERT_TRUE(link);
    fs::copy_file(downloadsDir() + "/agent-unsigned.exe", hostPath(R"(C:\impostor.exe)"));
    // Through Wine, which enforces the sharing of the program's hold, as Windows would.
    runWindows({"cmd", "/c", "move", R"(C:\setup\QuelvarSetup.exe)", R"(C:\setup\moved.exe)"});
    runWindows({"cmd", "/c", "copy", "/y", R"(C:\impostor.exe)", R"(C:\setup\QuelvarSetup.exe)"});
    EXPECT_TRUE(readWindowsFile(kSetupExe) == slurp(QUELVAR_E2E_SETUP_EXE))
        << "the running program's file could be swapped";

    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    const Progress progress = stream(*link, "/api/install");
    ASSERT_TRUE(progress.ended) << progress.raw;
    EXPECT_EQ(shape(progress.lines), kWholeInstall) << progress.raw;
    EXPECT_EQ(waitSetupExit(10s), 0) << setupOutput();
    ASSERT_TRUE(exists(kInstalledSetupExe));
    EXPECT_TRUE(readWindowsFile(kInstalledSetupExe) == slurp(QUELVAR_E2E_SETUP_EXE))
        << "the placed setup copy is not the program that ran";
}

// An install folder that someone made before the install (any user may create it on C:\) is not
// taken over: a new folder takes its place, so what was opened on the old one before refers to
// the old one, and the user's file comes back into the new one.
TEST_F(Install, AnExistingInstallFolderIsReplacedAndItsFilesComeBack) {
    fs::create_directories(hostPath(kInstallDir));
    std::ofstream(hostPath(R"(C:\Quelvar\notas.txt)")) << "do usuario";
    const int before = ::open(hostPath(kInstallDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(before, 0);
    struct stat old {};
    ASSERT_EQ(::fstat(before, &old), 0);

    ASSERT_NO_FATAL_FAILURE(installToCompletion());
    struct stat now {};
    ASSERT_EQ(::stat(hostPath(kInstallDir).c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino) << "the folder that was there is still the install folder";
    ::close(before);
    EXPECT_EQ(slurp(hostPath(R"(C:\Quelvar\notas.txt)")), "do usuario");
    for (const std::string& name : entries("C:\\"))
        EXPECT_EQ(name.find(".anterior-"), std::string::npos) << name << " was left beside it";
    EXPECT_NE(readWindowsFile(kSetupLog).find(
                  R"([pastas] C:\Quelvar nao foi feita por este programa: posta de lado em )"),
              std::string::npos);
}

// A console sitting in an install folder that is not the program's: the folder cannot be put
// aside, and taken over in place it would leave whoever opened it first with that handle's
// rights. The install stops, naming the folder, and nothing of it is taken: the same folder with
// the user's file, no list set, no program placed. Once the console is gone the same wizard
// installs.
TEST_F(Install, AConsoleInAnInstallFolderNotOursStopsTheInstall) {
    fs::create_directories(hostPath(kInstallDir));
    std::ofstream(hostPath(R"(C:\Quelvar\notas.txt)")) << "do usuario";
    struct stat old {};
    ASSERT_EQ(::stat(hostPath(kInstallDir).c_str(), &old), 0);
    HostProcess console = startConsoleIn(kInstallDir);
    ASSERT_TRUE(console.running()) << slurp(console.errFile());

    const auto link = startWizard();
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    const Progress failed = stream(*link, "/api/install");
    ASSERT_TRUE(failed.ended) << failed.raw;
    ASSERT_GE(failed.lines.size(), 2u) << failed.raw;
    // Every mode takes the folders first: the install stops before anything else.
    EXPECT_EQ(failed.lines[failed.lines.size() - 2],
              "ERRO: As pastas do Quelvar nao podem ser usadas")
        << failed.raw;
    EXPECT_TRUE(
        failed.failure()
            .value("detail", "")
            .starts_with(
                R"(C:\Quelvar: nao foi feita por este programa e esta em uso, entao nao pode ser trocada)"))
        << failed.failureText();
    struct stat now {};
    ASSERT_EQ(::stat(hostPath(kInstallDir).c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, old.st_ino);
    EXPECT_EQ(slurp(hostPath(R"(C:\Quelvar\notas.txt)")), "do usuario");
    EXPECT_FALSE(exists(kAgentExe));
    EXPECT_FALSE(exists(kConfigFile));
    EXPECT_TRUE(console.running());

    console.kill();
    EXPECT_TRUE(console.waitExit(10s).has_value());
    const Progress progress = stream(*link, "/api/install");
    ASSERT_TRUE(progress.ended) << progress.raw;
    EXPECT_EQ(shape(progress.lines), kWholeInstall) << progress.raw;
    EXPECT_EQ(waitSetupExit(10s), 0) << setupOutput();
    EXPECT_EQ(slurp(hostPath(R"(C:\Quelvar\notas.txt)")), "do usuario");
}

}  // namespace
}  // namespace quelvar::e2e
