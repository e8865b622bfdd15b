// The unattended install and the quiet uninstall, run as the program runs them, against the fake
// service: what they print, what they return, and what they change (or do not).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/text_format.hpp"
#include "platform/account.hpp"
#include "platform/boot_task.hpp"
#include "platform/files.hpp"
#include "platform/linux/account_standin.hpp"
#include "platform/linux/boot_task_standin.hpp"
#include "platform/linux/owner_standin.hpp"
#include "platform/linux/system_error.hpp"
#include "platform/machine_state.hpp"
#include "setup/flows/command_line_uninstall.hpp"
#include "setup/flows/repeat_install.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/footprint/placement.hpp"
#include "setup/unattended/command_line.hpp"
#include "setup/unattended/unattended_install.hpp"
#include "setup/unattended/unattended_maintenance.hpp"
#include "setup/unattended/usage.hpp"
#include "support/disk.hpp"
#include "support/install_steps.hpp"
#include "support/other_run.hpp"
#include "support/pipeline_fixture.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

using platform::native::ScopedAccount;
using platform::native::ScopedOutputCapture;
namespace fs = std::filesystem;

class UnattendedTest : public test::PipelineTest {
  protected:
    // The answer file with the given Unix mode (the stand-in reads it as Wine does: the others'
    // bits become Everyone's rights).
    std::string answers(const std::string& text, mode_t mode = 0600) {
        const std::string path = file("respostas.json");
        EXPECT_TRUE(test::writeFile(path, text).has_value());
        ::chmod(path.c_str(), mode);
        return path;
    }
    bool ran(std::string_view prefix) const {
        const auto lines = commands.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(prefix); });
    }

    const std::string kAnswers =
        R"({"email": "ana@x.com", "password": "s3nha", "machine_name": "Sala", "mode": "flex",
            "drives": [{"letter": "C", "bytes": 100000000000}]})";
};

TEST_F(UnattendedTest, InstallsFromTheAnswerFileAsTheWizardWould) {
    ScopedOutputCapture output;
    EXPECT_EQ(instalaSemAssistente(answers(kAnswers)), kConcluido);
    EXPECT_EQ(test::withSpeedCut(output.lines()), test::kWholeInstallLines);
    ASSERT_EQ(service.registrations.size(), 1u);
    EXPECT_NE(service.registrations[0].find(R"("name":"Sala")"), std::string::npos);
    EXPECT_NE(service.registrations[0].find(R"("reserved_gb":100})"), std::string::npos);
    EXPECT_TRUE(looksInstalled());
    const std::string text = log();
    EXPECT_NE(text.find("instalacao sem assistente"), std::string::npos);
    EXPECT_NE(text.find("[install] DONE: Maquina conectada a rede Quelvar"), std::string::npos);
    EXPECT_EQ(text.find("s3nha"), std::string::npos);
    // Installed for the machine, not for the admin who ran it: the agent by its boot task, the
    // tray at every user's logon.
    EXPECT_TRUE(
        ran(R"(reg add HKLM\Software\Microsoft\Windows\CurrentVersion\Run /v QuelvarTray)"));
    EXPECT_EQ(platform::bootTaskExists("QuelvarAgent"), true);
    EXPECT_FALSE(ran(R"(reg add HKCU\Software\Microsoft\Windows\CurrentVersion\Run)"));
}

// A tool's retry, a script at every boot: the second run keeps the host, puts back what went
// missing, and succeeds; another account's answers change nothing.
TEST_F(UnattendedTest, RunAgainItKeepsTheHostAndMendsWhatIsMissing) {
    const std::string path = answers(kAnswers);
    {
        ScopedOutputCapture output;
        ASSERT_EQ(instalaSemAssistente(path), kConcluido);
    }
    ASSERT_TRUE(test::removeFile(layout().tray().path));
    {
        ScopedOutputCapture output;
        EXPECT_EQ(instalaSemAssistente(path), kConcluido);
        const auto lines = output.lines();
        const std::vector<std::string> start(lines.begin(), lines.begin() + 7);
        EXPECT_EQ(start,
                  (std::vector<std::string>{"Autenticando conta...", "DONE: Conta autenticada",
                                            "Conferindo o host instalado...",
                                            "DONE: Host mantido: h-1", "Conferindo binarios...",
                                            "Baixando binarios...", "DONE: Binarios baixados"}));
        EXPECT_EQ(lines.back(), "COMPLETE");
    }
    EXPECT_EQ(service.registrations.size(), 1u);
    EXPECT_TRUE(platform::exists(layout().tray().path));
    EXPECT_TRUE(looksInstalled());

    const std::string other = answers(R"({"email": "bia@y.com", "password": "outra"})");
    commands.clear();
    ScopedOutputCapture output;
    EXPECT_EQ(instalaSemAssistente(other), kContaRecusada);
    EXPECT_EQ(output.lines().front(), "ERRO: Esta maquina ja e host de outra conta");
    EXPECT_EQ(service.registrations.size(), 1u);
    EXPECT_TRUE(commands.lines().empty());
    EXPECT_EQ(loadConfig()->HostID, "h-1");
}

// What a repeated install keeps: only the programs this program placed, in an install folder of
// its own, and only a configuration that no user wrote. Each case begins with an installation
// and shapes it as a user, or time, could have before the run.
TEST_F(UnattendedTest, RunAgainItKeepsOnlyWhatItPlacedItself) {
    const std::string kUser = "S-1-5-21-1-2-3-1001";
    const auto userMakesTheInstallFolder = [&] {
        // Their own C:\Quelvar, with genuinely signed programs of theirs and a note (the agent
        // that ran from ours ended first, as a restart would).
        std::vector<std::string> paths;
        for (const AgentProgram& program : layout().agentPrograms)
            paths.push_back(program.path);
        ASSERT_TRUE(encerraOQueRodaDe(paths).empty());
        fs::remove_all(fs::u8path(layout().quelvarDir));
        fs::create_directories(fs::u8path(layout().quelvarDir));
        for (const AgentProgram& program : layout().agentPrograms)
            std::ofstream(fs::u8path(program.path)) << "da Ana";
        std::ofstream(fs::u8path(platform::childPath(layout().quelvarDir, "notas.txt"))) << "dela";
        platform::native::setOwnerOf(layout().quelvarDir, kUser);
    };
    const auto userWritesTheConfiguration = [&] {
        const std::string path = platform::childPath(layout().dataDir, configName());
        const std::string text = test::slurp(path);
        ASSERT_TRUE(test::removeFile(path));
        std::ofstream(fs::u8path(path)) << text;
        platform::native::setOwnerOf(path, kUser);
    };
    const struct {
        const char* name;
        std::function<void()> shape;
        bool programsKept;
        bool hostKept;
    } cases[] = {
        {"our installation as it was left", [] {}, true, true},
        {"a user's install folder with signed programs", userMakesTheInstallFolder, false, true},
        {"a program replaced by another file after the install",
         [] {
             const std::string tray = layout().tray().path;
             const std::string bytes = test::slurp(tray);
             ASSERT_TRUE(test::removeFile(tray));
             std::ofstream(fs::u8path(tray)) << bytes;  // the same bytes, another file
         },
         false, true},
        {"a configuration a user wrote", userWritesTheConfiguration, false, false},
    };
    const std::string path = answers(kAnswers);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ScopedOutputCapture output;
            ASSERT_EQ(instalaSemAssistente(path), kConcluido) << log();
        }
        const std::size_t registered = service.registrations.size();
        c.shape();
        ScopedOutputCapture output;
        EXPECT_EQ(instalaSemAssistente(path), kConcluido) << log();
        const auto lines = output.lines();
        const auto said = [&](std::string_view line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        EXPECT_EQ(said("DONE: Binarios conferidos"), c.programsKept) << log();
        EXPECT_EQ(said("Baixando binarios..."), !c.programsKept) << log();
        EXPECT_EQ(service.registrations.size(), registered + (c.hostKept ? 0 : 1));
        // Whatever was there, what stands in place now is what the service served.
        for (const AgentProgram& program : layout().agentPrograms)
            EXPECT_EQ(test::slurp(program.path), test::slurp(test::testLingerPath()))
                << program.name;
        ScopedOutputCapture uninstall;
        ASSERT_EQ(desinstalaPelaLinhaDeComando(FimDaDesinstalacao::kSilencioso), kConcluido)
            << log();
    }
}

// "/update" and "/repair" take nothing from a configuration a user wrote.
TEST_F(UnattendedTest, UpdateAndRepairRefuseAConfigurationAUserWrote) {
    {
        ScopedOutputCapture output;
        ASSERT_EQ(instalaSemAssistente(answers(kAnswers)), kConcluido);
    }
    const std::string path = platform::childPath(layout().dataDir, configName());
    const std::string text = test::slurp(path);
    ASSERT_TRUE(test::removeFile(path));
    std::ofstream(fs::u8path(path)) << text;
    platform::native::setOwnerOf(path, "S-1-5-21-1-2-3-1001");
    commands.clear();
    for (const auto& run : {atualizaSemAssistente, reparaSemAssistente}) {
        ScopedOutputCapture output;
        EXPECT_EQ(run(), kFalhou);
        EXPECT_EQ(output.lines().front(),
                  "ERRO: A configuracao desta maquina nao e de uma instalacao");
    }
    EXPECT_FALSE(ran("taskkill")) << commands.lines().size();
}

TEST(RepeatedInstall, KeepsOnlyTheHostOfTheSameAccount) {
    const auto installed = [](std::string hostID, std::optional<std::string> conta) {
        InstalacaoExistente e;
        e.config.HostID = std::move(hostID);
        e.conta = std::move(conta);
        return std::optional(e);
    };
    const struct {
        const char* name;
        std::optional<InstalacaoExistente> existente;
        Repeticao expected;
    } cases[] = {
        {"nothing installed", std::nullopt, Repeticao::kInstalar},
        {"a configuration without a host", installed("", "ana@x.com"), Repeticao::kInstalar},
        {"this account's host", installed("h-1", "Ana@X.com"), Repeticao::kManter},
        {"a host from before the account was noted", installed("h-1", std::nullopt),
         Repeticao::kManter},
        {"another account's host", installed("h-1", "bia@y.com"), Repeticao::kOutraConta},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideRepeticao(c.existente, "ana@x.com"), c.expected) << c.name;
}

// "/update" and "/repair" need no answers, but an installation: without one, nothing is stopped.
TEST_F(UnattendedTest, UpdateAndRepairWorkOnAnInstalledHostOnly) {
    for (const auto& run : {atualizaSemAssistente, reparaSemAssistente}) {
        ScopedOutputCapture output;
        EXPECT_EQ(run(), kFalhou);
        EXPECT_EQ(output.lines().front(), "ERRO: Instalacao nao encontrada nesta maquina");
    }
    EXPECT_TRUE(commands.lines().empty());
    {
        ScopedOutputCapture output;
        ASSERT_EQ(instalaSemAssistente(answers(kAnswers)), kConcluido);
    }
    {
        ScopedOutputCapture output;
        EXPECT_EQ(atualizaSemAssistente(), kConcluido);
        EXPECT_EQ(output.lines().back(), "COMPLETE_UPDATE");
    }
    ScopedOutputCapture output;
    EXPECT_EQ(reparaSemAssistente(), kConcluido);
    EXPECT_EQ(output.lines().back(), "COMPLETE") << log();
    EXPECT_NE(log().find("[reparo] DONE: Maquina conectada a rede Quelvar"), std::string::npos);
}

// "/repair" puts back what the installation misses: an installation that stands whole fetches
// nothing and gets its autostart and entry written again; one whose agent program was deleted
// gets the three back as one set (never one of the service's version beside two of the
// installed one), and the agent started and seen online.
TEST_F(UnattendedTest, RepairPutsBackAMissingProgramAndFetchesNothingForAWholeInstallation) {
    {
        ScopedOutputCapture output;
        ASSERT_EQ(instalaSemAssistente(answers(kAnswers)), kConcluido);
    }
    std::vector<std::string> fetched;
    const DownloadExeFn placing = downloadExe;
    downloadExe = [&](const std::string& url, const std::string& dest) {
        fetched.push_back(url);
        return placing(url, dest);
    };
    const std::string entry = "reg add " + layout().uninstallRegKey;
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "the agent deleted" : "the installation whole");
        if (deleted) {
            ASSERT_TRUE(test::removeFile(layout().agent().path));
        }
        fetched.clear();
        commands.clear();
        const int probes = service.probes;
        ScopedOutputCapture output;
        EXPECT_EQ(reparaSemAssistente(), kConcluido) << log();
        EXPECT_EQ(output.lines().back(), "COMPLETE") << log();
        const std::string& api = layout().apiBase;
        const std::vector<std::string> set = {api + "/download/agent", api + "/download/watchdog",
                                              api + "/download/tray"};
        EXPECT_EQ(fetched, deleted ? set : std::vector<std::string>{});
        EXPECT_TRUE(platform::exists(layout().agent().path));
        EXPECT_TRUE(ran(entry)) << testing::PrintToString(commands.lines());
        EXPECT_GT(service.probes, probes);
        EXPECT_EQ(log().find("[reparo] a repor: QuelvarAgent") != std::string::npos, deleted);
    }
    EXPECT_NE(log().find("[reparo] DONE: Agente iniciado e verificado"), std::string::npos);
}

// Nobody can finish a wizard for the machine's own account at the sign-in screen: refused at
// once, with the command line to use, instead of a wait for a page that never comes.
TEST(WizardWithNobody, IsRefusedForTheMachineAccountAlone) {
    const test::ScopedLayout keptLayout;
    test::TempDir dir;
    layout().setupLogPath = dir.file("ProgramData/Quelvar/setup.log");
    {
        ScopedAccount user("S-1-5-21-1-2-3-1001", /*desktopUserPresent=*/true);
        EXPECT_EQ(recusaAssistenteSemNinguem(), std::nullopt);
    }
    {
        ScopedAccount system(std::string(platform::kLocalSystemSid), /*desktopUserPresent=*/true);
        EXPECT_EQ(recusaAssistenteSemNinguem(), std::nullopt);  // the page opens for that user
    }
    ScopedAccount system(std::string(platform::kLocalSystemSid), /*desktopUserPresent=*/false);
    ScopedOutputCapture output;
    EXPECT_EQ(recusaAssistenteSemNinguem(), kLinhaDeComandoInvalida);
    ASSERT_FALSE(output.lines().empty());
    EXPECT_EQ(output.lines().front(), "ERRO: " + pedidoSemAssistente());
    // Refused before any folder is taken: the reason is on the console alone, and no line makes
    // the log's folder.
    EXPECT_FALSE(platform::exists(dir.file("ProgramData")));
}

// A management tool's SYSTEM run at the sign-in screen: everything is placed, the agent and the
// watchdog start now and at every boot by their tasks, once for the machine, as LocalService; the
// tray's value goes where every user's logon reads it; nothing of the agents is in any Run key.
TEST_F(UnattendedTest, AsSystemWithNobodyLoggedOnTheAgentsRunByTheirBootTasks) {
    ScopedAccount system(std::string(platform::kLocalSystemSid), /*desktopUserPresent=*/false);
    {
        ScopedOutputCapture output;
        EXPECT_EQ(instalaSemAssistente(answers(kAnswers)), kConcluido);
        EXPECT_EQ(test::withSpeedCut(output.lines()), test::kWholeInstallLines) << log();
    }
    for (const AgentProgram* program : {&layout().agent(), &layout().watchdog()}) {
        const auto task = platform::native::registeredBootTask(program->name);
        ASSERT_TRUE(task && *task) << program->name;
        EXPECT_EQ((*task)->program, program->path);
        EXPECT_EQ((*task)->arguments, std::vector<std::string>());
        EXPECT_EQ((*task)->account, "S-1-5-19");
        EXPECT_EQ((*task)->trigger, "boot");
    }
    EXPECT_EQ(platform::bootTaskExists(layout().tray().name), false);
    EXPECT_NE(log().find("[start] QuelvarAgent iniciado pela tarefa de inicializacao"),
              std::string::npos);
    EXPECT_NE(log().find("[start] nenhum usuario conectado: a bandeja inicia no proximo logon"),
              std::string::npos);
    EXPECT_TRUE(ran(
        R"(reg add HKLM\Software\Microsoft\Windows\CurrentVersion\Run /v QuelvarTray /t REG_SZ /d )" +
        layout().tray().path + " /f /reg:64"));
    for (const std::string value : {"QuelvarAgent", "QuelvarWatchdog"})
        EXPECT_FALSE(ran("reg add " + layout().machineRunKey + " /v " + value));
    EXPECT_FALSE(ran(R"(reg add HKCU\Software\Microsoft\Windows\CurrentVersion\Run)"));
    EXPECT_FALSE(ran("reg add HKU\\"));
    // An earlier install's values in the admin's own Run key would start a second set.
    EXPECT_TRUE(
        ran(R"(reg delete HKCU\Software\Microsoft\Windows\CurrentVersion\Run /v QuelvarAgent /f)"));
    EXPECT_TRUE(ran("reg add " + layout().uninstallRegKey + " /v DisplayName"));
    EXPECT_TRUE(looksInstalled());

    // Its quiet uninstall takes them away again, with no box for anyone to close.
    ScopedOutputCapture uninstallOutput;
    EXPECT_EQ(desinstalaPelaLinhaDeComando(FimDaDesinstalacao::kSilencioso), kConcluido);
    EXPECT_EQ(uninstallOutput.lines(),
              (std::vector<std::string>{
                  "Encerrando processos...", "Removendo inicializacao automatica...",
                  "Removendo arquivos...", "O Quelvar foi removido deste computador."}));
    EXPECT_TRUE(ran(
        R"(reg delete HKLM\Software\Microsoft\Windows\CurrentVersion\Run /v QuelvarTray /f /reg:64)"));
    EXPECT_EQ(platform::bootTaskExists("QuelvarAgent"), false);
    EXPECT_EQ(platform::bootTaskExists("QuelvarWatchdog"), false);
    EXPECT_EQ(inicioDosAgentes().value_or("?"), std::nullopt);
    EXPECT_FALSE(platform::exists(layout().quelvarDir));
    EXPECT_FALSE(looksInstalled());
}

// An installation for the machine by the release before this one: all three values in the
// machine's Run key, no boot tasks, no note of how its agents start. The update moves the agents
// to their tasks, notes it, and restarts them there.
TEST_F(UnattendedTest, AnUpdateMovesAnEarlierMachineInstallsAgentsToTheBootTasks) {
    ScopedAccount system(std::string(platform::kLocalSystemSid), /*desktopUserPresent=*/false);
    {
        ScopedOutputCapture output;
        ASSERT_EQ(instalaSemAssistente(answers(kAnswers)), kConcluido);
    }
    for (const AgentProgram& program : layout().agentPrograms) {
        ASSERT_TRUE(platform::deleteBootTask(program.name));
        ASSERT_TRUE(platform::writeMachineValue(layout().runSubkey, program.name, program.path));
    }
    ASSERT_TRUE(esqueceInicioDosAgentes());
    commands.clear();
    ScopedOutputCapture output;
    EXPECT_EQ(atualizaSemAssistente(), kConcluido);
    EXPECT_EQ(output.lines().back(), "COMPLETE_UPDATE");
    EXPECT_EQ(platform::bootTaskExists("QuelvarAgent"), true);
    EXPECT_EQ(platform::bootTaskExists("QuelvarWatchdog"), true);
    EXPECT_EQ(inicioDosAgentes().value_or(std::nullopt), std::optional<std::string>("tarefa"));
    for (const std::string value : {"QuelvarAgent", "QuelvarWatchdog"}) {
        EXPECT_TRUE(ran("reg delete " + layout().machineRunKey + " /v " + value + " /f /reg:64"));
    }
    EXPECT_FALSE(ran("reg add " + layout().machineRunKey + " /v QuelvarAgent"));
    EXPECT_EQ(log().find("[atualizacao] AVISO"), std::string::npos) << log();
}

TEST_F(UnattendedTest, ARefusedAnswerFileChangesNothingAndCallsNoOne) {
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        const char* says;
    };
    const Case cases[] = {
        {"readable by everyone", kAnswers, 0644, "Everyone"},
        {"writable by everyone", kAnswers, 0602, "Everyone (alterar)"},
        {"a member misspelt", R"({"email": "a@b", "password": "s3nha", "modo": "flex"})", 0600,
         "membro desconhecido \"modo\""},
        {"not JSON", "email=a@b password=s3nha", 0600, "JSON valido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedOutputCapture output;
        EXPECT_EQ(instalaSemAssistente(answers(c.text, c.mode)), kLinhaDeComandoInvalida);
        const auto lines = output.lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "ERRO: Arquivo de respostas recusado");
        EXPECT_NE(lines[1].find(c.says), std::string::npos) << lines[1];
        EXPECT_EQ(lines[1].find("s3nha"), std::string::npos);
        EXPECT_EQ(log().find("s3nha"), std::string::npos);
    }
    ScopedOutputCapture output;
    EXPECT_EQ(instalaSemAssistente(file("nao-existe.json")), kLinhaDeComandoInvalida);
    EXPECT_TRUE(commands.lines().empty());
    EXPECT_TRUE(service.registrations.empty());
    EXPECT_FALSE(platform::exists(layout().quelvarDir));
}

TEST_F(UnattendedTest, AnotherOperationOnTheMachineMakesItRetryLater) {
    const std::string path = answers(kAnswers);
    {
        const test::OtherRunHoldingTheMachine otherRun;
        ScopedOutputCapture output;
        EXPECT_EQ(instalaSemAssistente(path), kOutraOperacaoEmAndamento);
        EXPECT_EQ(output.lines().front(), "ERRO: Outra operacao em andamento");
        EXPECT_EQ(desinstalaPelaLinhaDeComando(FimDaDesinstalacao::kSilencioso),
                  kOutraOperacaoEmAndamento);
    }
    EXPECT_TRUE(service.registrations.empty());
    EXPECT_TRUE(commands.lines().empty());

    // On an installed host, the update and the repair wait their turn too, stopping nothing.
    {
        ScopedOutputCapture output;
        ASSERT_EQ(instalaSemAssistente(path), kConcluido);
    }
    commands.clear();
    const test::OtherRunHoldingTheMachine otherRun;
    for (const auto& run : {atualizaSemAssistente, reparaSemAssistente}) {
        ScopedOutputCapture output;
        EXPECT_EQ(run(), kOutraOperacaoEmAndamento);
        EXPECT_EQ(output.lines().front(), "ERRO: Outra operacao em andamento");
    }
    EXPECT_TRUE(commands.lines().empty());
}

// A failed install is a failure to the tool that ran it, with the reason printed.
TEST_F(UnattendedTest, AFailedInstallReturnsTheFailureWithItsReason) {
    service.loginStatus = 401;
    ScopedOutputCapture output;
    EXPECT_EQ(instalaSemAssistente(answers(kAnswers)), kContaRecusada);
    const auto lines = output.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "ERRO: Falha na autenticacao");
    EXPECT_EQ(lines[2], "nao foi possivel autenticar a conta: status 401");
    EXPECT_EQ(lines[3], "Log: " + layout().setupLogPath);
}

// Each class of failure exits with its own code, whichever mode met it, so that a tool retries
// the failures worth retrying and brings the others to a person; a failure of no class stays
// kFalhou.
TEST_F(UnattendedTest, EachClassOfFailureExitsWithItsCode) {
    const std::string tray = layout().tray().downloadPath;
    struct Case {
        const char* name;
        std::function<void()> shape;
        bool installedFirst;  // the update runs on an installation; the install on none
        int expected;
    };
    const Case cases[] = {
        {"the service refuses the account", [&] { service.loginStatus = 403; }, false,
         kContaRecusada},
        {"the service fails on its own side", [&] { service.loginStatus = 503; }, false,
         kServicoInalcancavel},
        {"nothing answers at the service's address",
         [&] { layout().apiBase = "http://127.0.0.1:1"; }, false, kServicoInalcancavel},
        {"a program's download does not complete", [&] { failDownload = tray; }, false,
         kServicoInalcancavel},
        {"a program fails the signature check", [&] { unsignedDownload = "QuelvarWatchdog"; },
         false, kAssinaturaInvalida},
        {"the update's download does not complete", [&] { failDownload = tray; }, true,
         kServicoInalcancavel},
        {"the update's program fails the signature check",
         [&] { unsignedDownload = "QuelvarTray"; }, true, kAssinaturaInvalida},
        {"the service's answer lacks the host", [&] { service.registerBody = "{}"; }, false,
         kFalhou},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A machine of its own for each case, under the fixture's folder.
        const std::string root = dir_.path() + "/case" + std::to_string(++n);
        fs::create_directories(fs::u8path(root));
        useRoot(root);
        service.loginStatus = 200;
        service.registerBody = R"({"host_id":"h-1","host_token":"ht-1"})";
        failDownload = "\x01";
        unsignedDownload.clear();
        const std::string path = answers(kAnswers);
        if (c.installedFirst) {
            ScopedOutputCapture output;
            ASSERT_EQ(instalaSemAssistente(path), kConcluido);
        }
        c.shape();
        ScopedOutputCapture output;
        const int code = c.installedFirst ? atualizaSemAssistente() : instalaSemAssistente(path);
        EXPECT_EQ(code, c.expected) << log();
        EXPECT_NE(log().find(sprintf("(saida %d)", c.expected)), std::string::npos);
    }
}

// The system's own word for a full disk, not its text, makes the failure a full disk's.
TEST(ExitCodes, AFullDiskIsToldByTheSystemsCode) {
    EXPECT_EQ(codigoDaFalha(platform::systemError("write", "/x", ENOSPC).kind()), kDiscoCheio);
    EXPECT_EQ(codigoDaFalha(platform::systemError("write", "/x", EDQUOT).kind()), kDiscoCheio);
    EXPECT_EQ(codigoDaFalha(platform::systemError("write", "/x", EACCES).kind()), kFalhou);
}

}  // namespace
}  // namespace quelvar
