// The install, retry-start, update and uninstall pipelines end to end in one process: a local
// fake service and agent endpoint, recorded tool commands, downloads that place a real program.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/json_writer.hpp"
#include "platform/files.hpp"
#include "platform/machine_state.hpp"
#include "platform/mitigations.hpp"
#include "platform/processes.hpp"
#include "platform/program.hpp"
#include "setup/flows/pipeline_steps.hpp"
#include "setup/footprint/access_lists.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/footprint/config.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/layout/layout.hpp"
#include "setup/service/downloads.hpp"
#include "setup/wizard/server.hpp"
#include "support/command_recorder.hpp"
#include "support/disk.hpp"
#include "support/fake_server.hpp"
#include "support/install_steps.hpp"
#include "support/machine_state.hpp"
#include "support/other_run.hpp"
#include "support/pipeline_fixture.hpp"
#include "support/placement_checks.hpp"
#include "support/recording_writer.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace quelvar {
namespace {

using test::FakeService;
using test::PipelineTest;

TEST_F(PipelineTest, AFullInstall) {
    login();
    state_.setDriveConfigs({{"C", 100000000000}, {"D", 25000000000}});
    state_.setMachineName("Sala");
    EXPECT_EQ(test::withSpeedCut(run("/api/install")), test::kWholeInstallLines);
    EXPECT_TRUE(state_.isDone());
    ASSERT_EQ(service.registrations.size(), 1u);
    EXPECT_NE(service.registrations[0].find(R"("reserved_gb":125})"), std::string::npos);
    EXPECT_NE(service.registrations[0].find(R"("name":"Sala")"), std::string::npos);
    const auto config = loadConfig();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->HostID, "h-1");
    EXPECT_EQ(config->HostToken, "ht-1");
    EXPECT_EQ(config->Mode, "flex");
    EXPECT_EQ(config->AgentVersion, "2.0.9");
    EXPECT_EQ(config->DriveConfigs->size(), 2u);
    const std::string text = log();
    EXPECT_NE(text.find("[install] CONCLUIDO com conexao confirmada (host_id=h-1)"),
              std::string::npos);
    EXPECT_EQ(text.find("s3nha"), std::string::npos);  // the password never reaches the log
    // Programs and the setup copy are placed protected; autostart comes before the start.
    for (const std::string* placed : {&layout().agent().path, &layout().watchdog().path,
                                      &layout().tray().path, &layout().setupExe}) {
        test::expectAccess(*placed, access::kProgram);
    }
    EXPECT_FALSE(test::hasStagingLeftovers(layout().quelvarDir));
    const auto lines = commands.lines();
    const auto has = [&](const std::string& prefix) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(prefix); });
    };
    EXPECT_FALSE(has("icacls"));
    EXPECT_TRUE(
        has("reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v QuelvarTray"));
    // Every start of the three image names, by whoever, prefers System32's DLLs.
    for (const AgentProgram& program : layout().agentPrograms) {
        EXPECT_EQ(test::ScopedMachineState::imageMitigations(program),
                  platform::mitigationOptionsValue(platform::kAgentProgramMitigations))
            << program.image();
    }
}

// With no drive, name or mode set in the state, the install falls back to flex mode and 50 GB on
// C. The service is told 50, while the configuration keeps the same amount in bytes, 50000000000.
TEST_F(PipelineTest, InstallDefaultsWhenTheWizardChoseNothing) {
    login();
    run("/api/install");
    ASSERT_EQ(service.registrations.size(), 1u);
    EXPECT_NE(service.registrations[0].find(R"("mode":"flex")"), std::string::npos);
    EXPECT_NE(service.registrations[0].find(R"("reserved_gb":50})"), std::string::npos);
    const auto config = loadConfig();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(*config->DriveConfigs, (std::vector<DriveConfig>{{"C", 50000000000}}));
}

// Every long operation stops, replaces and starts the same programs: while one runs, the others
// are refused with a report and change nothing, and once the wizard has ended none starts.
TEST_F(PipelineTest, OneLongOperationAtATime) {
    login();
    // The mutex guards both flags, and the one condition variable signals both directions: the
    // install reports that it is downloading, and the test reports that it may go on.
    std::mutex mu;
    std::condition_variable changed;
    bool downloading = false;
    bool released = false;
    // The current download function is copied before it is replaced, because the replacement still
    // calls it to place the program; calling downloadExe from inside would recurse.
    const DownloadExeFn place = downloadExe;
    downloadExe = [&](const std::string& url, const std::string& dest) -> Status {
        {
            std::unique_lock lock(mu);
            downloading = true;
            changed.notify_all();
            // Waiting gives up the lock, so the test can set released. Once that is true, the
            // downloads that follow pass straight through. The time limit lets the install thread
            // end even if the release does not come, so the join below cannot hang on it.
            changed.wait_for(lock, 20s, [&] { return released; });
        }
        return place(url, dest);
    };
    std::vector<std::string> first;
    std::thread installing([&] { first = run("/api/install"); });
    {
        std::unique_lock lock(mu);
        // Must stay an EXPECT: an ASSERT would return from the test while the thread is still
        // joinable, and destroying such a std::thread ends the whole process.
        EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return downloading; }));
    }
    // The install may already have recorded commands of its own by now, so the refusals are
    // measured by the count not growing rather than by an empty list.
    const std::size_t commandsBefore = commands.lines().size();
    for (const char* path : {"/api/install", "/api/uninstall", "/api/update", "/api/retry-start"}) {
        SCOPED_TRACE(path);
        const auto stream = run(path);
        // A refusal is exactly two lines, the error and the FAILED report, with no step line
        // before them, since no work was begun.
        EXPECT_EQ(stream.size(), 2u);
        EXPECT_EQ(stream.front(), "ERRO: Outra operacao em andamento");
        EXPECT_TRUE(stream.back().starts_with("FAILED:")) << stream.back();
    }
    EXPECT_EQ(commands.lines().size(), commandsBefore);
    EXPECT_FALSE(state_.isDone());
    {
        std::lock_guard lock(mu);
        released = true;
    }
    changed.notify_all();
    // The other thread writes the stream into first, so it may be read only after the join.
    installing.join();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), "COMPLETE");
    // A single registration shows that the refused install did not reach the service either.
    EXPECT_EQ(service.registrations.size(), 1u);

    // The completed install has ended this wizard, so the uninstall gets the same refusal although
    // nothing is running any more; the program and the configuration must still be there
    // afterwards.
    EXPECT_EQ(run("/api/uninstall").front(), "ERRO: Outra operacao em andamento");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(layout().agent().path)));
    EXPECT_TRUE(loadConfig().has_value());
}

// The same holds across processes: while another run of the program holds the machine (here a
// task standing in for it, as the lock belongs to whoever took it), every operation is refused
// and nothing is changed, its leftovers included.
TEST_F(PipelineTest, AnotherRunHoldingTheMachineRefusesEveryOperation) {
    login();
    test::makeDirectories(layout().quelvarDir + "/.preparo-0123456789abcdef");
    ASSERT_TRUE(anotaPreparo({.nome = ".preparo-0123456789abcdef", .indice = {}}));
    {
        const test::OtherRunHoldingTheMachine otherRun;
        for (const char* path :
             {"/api/install", "/api/uninstall", "/api/update", "/api/retry-start"}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(run(path).front(), "ERRO: Outra operacao em andamento");
        }
        EXPECT_TRUE(commands.lines().empty());
        EXPECT_TRUE(service.registrations.empty());
        EXPECT_TRUE(test::hasStagingLeftovers(layout().quelvarDir));
    }
    // Once it has ended, the next operation first sweeps what no run holds any more.
    EXPECT_EQ(run("/api/install").back(), "COMPLETE");
    EXPECT_FALSE(test::hasStagingLeftovers(layout().quelvarDir));
}

// One way for an install to fail and what the stream must then say. An empty lastStep means the
// install stops before its first step line. detailStart is compared as a prefix, so an empty one
// leaves the wording of the detail open.
struct InstallFailure {
    const char* name;
    std::function<void(PipelineTest&)> arrange;
    std::string lastStep;  // the stream line right before the report
    std::string reason;
    std::string detailStart;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case's name in
// failure messages instead of the bytes of the struct.
void PrintTo(const InstallFailure& f, std::ostream* out) {
    *out << f.name;
}

// Joins the pipeline fixture with a parameter. GoogleTest builds a new fixture for each case, so
// what one arrange breaks in the fixture's members is not carried into the next.
class InstallFailureTest : public PipelineTest,
                           public testing::WithParamInterface<InstallFailure> {};

TEST_P(InstallFailureTest, EndsWithItsReportAndLeavesTheWizardUp) {
    const InstallFailure& f = GetParam();
    f.arrange(*this);
    const auto stream = run("/api/install");
    // Guards the indexing from the end: with fewer than two lines, size() - 2 would wrap around to
    // a huge index.
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[stream.size() - 2], "ERRO: " + f.reason);
    // The stream is read backwards as step, error, report. For login_refused that is "Autenticando
    // conta...", "ERRO: Falha na autenticacao" and FAILED with its JSON. The prefix also requires
    // detail to be the first key, while reason is searched for anywhere in the line.
    EXPECT_TRUE(stream.back().starts_with("FAILED:{\"detail\":\"" + f.detailStart))
        << stream.back();
    EXPECT_NE(stream.back().find("\"reason\":\"" + f.reason + "\""), std::string::npos);
    if (f.lastStep.empty()) {
        EXPECT_EQ(stream.size(), 2u);
    } else {
        ASSERT_GE(stream.size(), 3u);
        EXPECT_EQ(stream[stream.size() - 3], f.lastStep);
    }
    // A failed install must not mark the wizard as done, because a wizard that has ended refuses
    // further operations.
    EXPECT_FALSE(state_.isDone());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, InstallFailureTest,
    testing::Values(
        InstallFailure{"no_email", [](PipelineTest&) {}, "", "Sessao expirada",
                       "o wizard chegou na instalacao sem e-mail em memoria"},
        InstallFailure{"login_refused",
                       [](PipelineTest& fixture) {
                           fixture.login();
                           fixture.service.loginStatus = 401;
                       },
                       "Autenticando conta...", "Falha na autenticacao",
                       "nao foi possivel autenticar a conta: status 401"},
        InstallFailure{"registration_empty",
                       [](PipelineTest& fixture) {
                           fixture.login();
                           fixture.service.registerBody = "{}";
                       },
                       "Registrando host na rede Quelvar...", "Falha ao registrar a maquina",
                       "o registro na rede Quelvar nao completou: host_id vazio"},
        InstallFailure{"watchdog_unsigned",
                       [](PipelineTest& fixture) {
                           fixture.login();
                           fixture.unsignedDownload = "QuelvarWatchdog";
                       },
                       "Baixando binarios...", "Falha ao baixar QuelvarWatchdog.exe",
                       "o download de QuelvarWatchdog.exe nao completou ("},
        InstallFailure{"config_unwritable",
                       [](PipelineTest& fixture) {
                           fixture.login();
                           configPath = [&fixture] {
                               return fixture.dir_.file("no/such/dir/config.json");
                           };
                       },
                       "Salvando configuracao...", "Nao consegui salvar a configuracao", ""},
        InstallFailure{"staging_folder_unmakeable",
                       [](PipelineTest& fixture) {
                           fixture.login();
                           // The staging area cannot be made (the install folder held by
                           // the install cannot be taken from it, so the layout is pointed at
                           // a file): nothing is downloaded, so the folders are blamed, not
                           // the connection.
                           killResiduals = [&fixture] {
                               const std::string blocked = fixture.file("blocked");
                               (void)test::writeFile(blocked, "in the way");
                               layout().quelvarDir = blocked;
                           };
                       },
                       "Baixando binarios...", "Nao consegui criar as pastas do Quelvar", ""},
        InstallFailure{"tray_cannot_take_its_place",
                       [](PipelineTest& fixture) {
                           fixture.login();
                           // All three arrive and pass their checks, but a folder stands
                           // where the tray goes: the connection is not to blame.
                           killResiduals = [] {
                               (void)test::makeDirectories(
                                   platform::childPath(layout().tray().path, "in-the-way"));
                           };
                       },
                       "Baixando binarios...", "Nao consegui substituir QuelvarTray.exe",
                       "QuelvarTray.exe foi baixado e conferido, mas nao pode ser colocado no "
                       "lugar ("}),
    [](const testing::TestParamInfo<InstallFailure>& param) {
        return std::string(param.param.name);
    });

// Goes through every recorded command for the Run key, whatever the tool or the hive. An install
// that stops at the downloads must not leave values behind that start programs at logon.
TEST_F(PipelineTest, AnUnsignedDownloadWritesNoAutostartValues) {
    login();
    unsignedDownload = "QuelvarWatchdog";
    run("/api/install");
    for (const std::string& line : commands.lines())
        EXPECT_EQ(line.find("CurrentVersion\\Run"), std::string::npos) << line;
}

TEST_F(PipelineTest, RetryStartWorksFromTheConfigurationAlone) {
    auto stream = run("/api/retry-start");
    ASSERT_EQ(stream.size(), 2u);
    EXPECT_EQ(stream[0], "ERRO: Instalacao nao encontrada nesta maquina");
    const std::string quotedPath = json::quoteString(configPath());
    EXPECT_NE(stream[1].find("nao foi possivel ler " + quotedPath.substr(1, quotedPath.size() - 2) +
                             " ("),
              std::string::npos)
        << stream[1];

    test::makeDirectories(layout().dataDir);
    test::writeFile(configPath(), R"({"host_id":""})");
    stream = run("/api/retry-start");
    EXPECT_NE(stream[1].find("(\\u003cnil\\u003e) — refaca a instalacao do inicio"),
              std::string::npos)
        << stream[1];

    test::writeFile(configPath(), R"({"host_id":"h-1","host_token":"ht-1"})");
    test::makeDirectories(layout().quelvarDir);
    for (const auto& path :
         {layout().agent().path, layout().watchdog().path, layout().tray().path}) {
        ASSERT_TRUE(downloadExe("x", path).has_value());
    }
    stream = run("/api/retry-start");
    EXPECT_EQ(stream,
              (std::vector<std::string>{"Iniciando agente...", "DONE: Agente iniciado e verificado",
                                        "Confirmando conexao com a rede Quelvar...",
                                        "DONE: Maquina conectada a rede Quelvar", "COMPLETE"}));
    EXPECT_TRUE(state_.isDone());
    EXPECT_NE(log().find("[retry] CONCLUIDO com conexao confirmada (host_id=h-1)"),
              std::string::npos);
}

// An install whose start failed is an installation (its programs, configuration and autostart
// values stand, and start it at every logon) that still lacks its Add/Remove Programs entry;
// the retry the page offers for it completes it.
// An update run over it in between (the page offers one for an installation) leaves it that.
class RetryAfterAFailedStartTest : public test::PipelineTest,
                                   public testing::WithParamInterface<bool> {};

// Runs twice, once with the retry straight after the failed install and once with an update in
// between. Either way the retry must end in the same state: entry written, setup copy in place and
// no pending operation.
TEST_P(RetryAfterAFailedStartTest, FinishesTheInstallWhoseStartFailed) {
    const bool updatedBetween = GetParam();
    login();
    const std::string status = layout().dashboardStatus;
    // Nothing is expected to answer at this address, so the start cannot be confirmed. The single
    // attempt set below keeps the failure from being tried over again.
    layout().dashboardStatus = "http://127.0.0.1:1/api/status";
    layout().startAttempts = 1;
    EXPECT_TRUE(run("/api/install").back().starts_with("FAILED:"));
    EXPECT_TRUE(looksInstalled());
    // Reads the recorder anew at each call. The recorder keeps the commands of all operations so
    // far, so a false answer means the entry has not been written at any point up to then.
    const auto entryWritten = [&] {
        const auto lines = commands.lines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("reg add " + layout().uninstallRegKey + " /v UninstallString");
        });
    };
    EXPECT_FALSE(entryWritten());
    if (updatedBetween) {
        // The status address is still the dead one here, so the update has to complete without the
        // confirmation that the install failed on.
        EXPECT_EQ(run("/api/update").back(), "COMPLETE_UPDATE");
        EXPECT_TRUE(looksInstalled());
        EXPECT_FALSE(entryWritten());
        const auto pending = operacaoPendente();
        // There are two layers to check: the outer value says the record could be read, the inner
        // one that an operation is pending. The update must leave the install's record standing,
        // as the retry needs it to know what is left to finish.
        ASSERT_TRUE(pending.has_value() && pending->has_value());
        EXPECT_TRUE((*pending)->instalacaoConcluindo());
    }

    layout().dashboardStatus = status;
    // The update ends its wizard: the retry comes from the page of the next run.
    State later;
    // A finished update marks state_ as done, and its server would refuse the retry. A fresh State
    // and Server play the next run, while the files and the record on disk carry over.
    Server laterServer{later, test::kToken};
    EXPECT_EQ(runOn(updatedBetween ? laterServer : server_, "/api/retry-start").back(), "COMPLETE");
    EXPECT_TRUE(entryWritten());
    EXPECT_TRUE(platform::exists(layout().setupExe));
    EXPECT_TRUE(looksInstalled());
    EXPECT_FALSE(operacaoPendente().value());
}

INSTANTIATE_TEST_SUITE_P(RetriedAtOnceOrUpdatedBetween, RetryAfterAFailedStartTest,
                         testing::Bool());

// An install killed after it turned "concluindo" and before it noted its agents' account is
// completed by the retry of a later run, which notes that account (the one its agents start as,
// noted with its autostart before that phase): the installation does not stay without it.
TEST_F(PipelineTest, TheRetryThatCompletesACutInstallNotesItsAgentsAccount) {
    login();
    const std::string status = layout().dashboardStatus;
    layout().dashboardStatus = "http://127.0.0.1:1/api/status";
    layout().startAttempts = 1;
    EXPECT_TRUE(run("/api/install").back().starts_with("FAILED:"));
    layout().dashboardStatus = status;
    // As the kill left it: the record another run's, its notes not yet written.
    auto cut = operacaoPendente();
    ASSERT_TRUE(cut.has_value() && cut->has_value());
    RegistroDeOperacao record = **cut;
    ASSERT_TRUE(record.instalacaoConcluindo());
    record.sessao = "anterior";
    record.processo = {};
    ASSERT_TRUE(anotaOperacao(record));
    ASSERT_TRUE(esqueceContaDosAgentes());
    usaContaNestaExecucao(std::nullopt);

    State later;
    Server laterServer{later, test::kToken};
    EXPECT_EQ(runOn(laterServer, "/api/retry-start").back(), "COMPLETE");
    EXPECT_FALSE(operacaoPendente().value());
    const auto noted = contaDaInstalacao();
    ASSERT_TRUE(noted.has_value() && noted->has_value()) << log();
    EXPECT_EQ((*noted)->sid(), platform::processUserSid().value());
    EXPECT_TRUE(platform::readMachineValue(layout().machineStateKey, "ContaDosAgentes")
                    .value()
                    .has_value());
}

TEST_F(PipelineTest, UpdateReplacesAndRestartsThePrograms) {
    test::makeDirectories(layout().quelvarDir);
    test::writeFile(layout().agent().path, "old agent");
    // A setup copy an older setup left open to Users: the update replaces it too.
    test::writeFile(layout().setupExe, "old setup copy");
    auto stream = run("/api/update");
    EXPECT_EQ(stream,
              (std::vector<std::string>{"Parando processos...", "DONE: Processos parados",
                                        "Baixando novas versoes...", "DONE: Binarios atualizados",
                                        "Reiniciando processos...", "DONE: Processos reiniciados",
                                        "COMPLETE_UPDATE"}));
    EXPECT_TRUE(state_.isDone());
    const auto lines = commands.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "taskkill /f /im QuelvarAgent.exe");
    EXPECT_EQ(lines[2], "taskkill /f /im QuelvarTray.exe");
    const auto self = platform::ownImage();
    ASSERT_TRUE(self.has_value()) << self.error().text();
    EXPECT_TRUE(test::slurp(layout().setupExe) == self->bytes) << "the old setup copy stayed";
    test::expectAccess(layout().setupExe, access::kProgram);
    EXPECT_FALSE(test::hasStagingLeftovers(layout().quelvarDir));
}

// Update failures before any program is transferred: each says what failed, and the installed
// programs stay.
TEST_F(PipelineTest, AnUpdateThatCannotBeginSaysWhy) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string reason;
        std::string detailPart;  // JSON-escaped, as the stream carries it
    };
    const std::string agentElsewhere = dir_.file("elsewhere/QuelvarAgent.exe");
    static const std::string kFoldersNotOurs = "As pastas do Quelvar nao podem ser usadas";
    const Case cases[] = {
        {"no installation", [] {}, "Falha ao baixar QuelvarAgent.exe",
         "(nao ha instalacao nesta maquina: "},
        {"no install folder",
         [&] {
             // An agent program is there, but the install folder cannot be made.
             layout().agent().path = agentElsewhere;
             test::makeDirectories(platform::parentDirectory(agentElsewhere));
             test::writeFile(agentElsewhere, "old agent");
             test::writeFile(layout().quelvarDir, "in the way");
         },
         kFoldersNotOurs, "ja existe um arquivo com esse nome; nada abaixo delas foi alterado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto stream = run("/api/update");
        if (c.reason == kFoldersNotOurs) {
            // The folders are taken before anything else: nothing is stopped or downloaded.
            ASSERT_EQ(stream.size(), 2u) << testing::PrintToString(stream);
            EXPECT_EQ(stream[0], "ERRO: " + c.reason);
            EXPECT_NE(stream[1].find(c.detailPart), std::string::npos) << stream[1];
            continue;
        }
        ASSERT_EQ(stream.size(), 5u) << testing::PrintToString(stream);
        EXPECT_EQ(stream[2], "Baixando novas versoes...");
        EXPECT_EQ(stream[3], "ERRO: " + c.reason);
        EXPECT_NE(stream[4].find(c.detailPart), std::string::npos) << stream[4];
        EXPECT_EQ(stream[4].find("Verifique a conexao"), std::string::npos) << stream[4];
        EXPECT_FALSE(state_.isDone());
    }
    EXPECT_EQ(test::slurp(agentElsewhere), "old agent");
    EXPECT_FALSE(platform::exists(layout().setupExe));
}

// The previous programs stay, and run again: the update had stopped them, and the host would
// otherwise be offline until the next logon.
TEST_F(PipelineTest, AFailedUpdateKeepsThePreviousProgramsRunning) {
    test::makeDirectories(layout().quelvarDir);
    const std::string program = test::slurp(test::testLingerPath());
    for (const AgentProgram& agent : layout().agentPrograms) {
        ASSERT_TRUE(test::writeFile(agent.path, program + "old"));
        std::filesystem::permissions(std::filesystem::u8path(agent.path),
                                     std::filesystem::perms::owner_all);
    }
    failDownload = "/download/tray";
    const auto stream = run("/api/update");
    EXPECT_EQ(stream[stream.size() - 2], "ERRO: Falha ao baixar QuelvarTray.exe");
    EXPECT_NE(stream.back().find("a atualizacao de QuelvarTray.exe nao completou (exit status 1). "
                                 "Os binarios anteriores foram mantidos."),
              std::string::npos);
    EXPECT_EQ(test::slurp(layout().tray().path), program + "old");
    EXPECT_EQ(platform::processesRunningFrom({layout().agent().path}).size(), 1u);
    EXPECT_FALSE(operacaoPendente().value());
    EXPECT_FALSE(state_.isDone());
}

// A re-install of this wizard that failed before its pieces were in place leaves its record,
// which alone puts the earlier host's configuration back. An update asked for meanwhile changes
// nothing and keeps it, as does the end of an install that is not this one.
TEST_F(PipelineTest, AnotherOperationsRecordIsNeverEndedOrOverwritten) {
    RegistroDeOperacao reinstall = novaOperacao(RegistroDeOperacao::kInstalacao);
    reinstall.hostID = "h-novo";
    reinstall.antes.configuracao = true;
    ASSERT_TRUE(anotaOperacao(reinstall));
    ASSERT_TRUE(guardaConfiguracaoAnterior(R"({"host_id":"h-antigo"})"));

    const auto stream = run("/api/update");
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[stream.size() - 2], "ERRO: Outra operacao ficou pela metade");
    const auto kept = operacaoPendente();
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->hostID, "h-novo");
    EXPECT_EQ(configuracaoAnterior().value(),
              std::optional<std::string>(R"({"host_id":"h-antigo"})"));

    // Another run's, still under way: an install's end leaves it.
    reinstall.sessao = "outra";
    ASSERT_TRUE(anotaOperacao(reinstall));
    struct Silent final : OperationProgress {
        void step(std::string_view) override {}
        void failed(std::string_view, std::string_view, FailureClass) override {}
        void finished(std::string_view) override {}
    } progress;
    concluiInstalacaoNoDisco(progress);
    EXPECT_TRUE(operacaoPendente().value().has_value());
}

TEST_F(PipelineTest, UninstallRemovesEverythingAndEndsTheWizard) {
    test::makeDirectories(layout().quelvarDir + "/chunks");
    test::writeFile(layout().agent().path, "agent");
    test::makeDirectories(layout().dataDir);
    test::writeFile(configPath(), "{}");
    test::makeDirectories(dir_.file("D/Quelvar/chunks"));
    // The start options are keyed by image name, machine-wide: what someone else set for one of
    // the names stays, and so does its key.
    for (const AgentProgram& program : layout().agentPrograms) {
        ASSERT_TRUE(platform::writeMachineBytes(test::ScopedMachineState::imageKey(program),
                                                "MitigationOptions", "\x01"));
    }
    const std::string trayKey = test::ScopedMachineState::imageKey(layout().tray());
    ASSERT_TRUE(platform::writeMachineValue(trayKey, "AlguemMais", "x"));
    const auto stream = run("/api/uninstall");
    EXPECT_EQ(stream, (std::vector<std::string>{"Encerrando processos...",
                                                "Removendo inicializacao automatica...",
                                                "Removendo arquivos...", "COMPLETE_UNINSTALL"}));
    EXPECT_TRUE(state_.isDone());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(layout().quelvarDir)));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(dir_.file("D/Quelvar/chunks"))));
    // The log comes back with the lines written after the data directory went.
    const std::string text = log();
    EXPECT_TRUE(text.find("[uninstall] concluido: " + layout().quelvarDir + " e " +
                          layout().dataDir + " removidos") <
                text.find("[wizard] COMPLETE_UNINSTALL"))
        << text;
    const std::string run = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
    EXPECT_EQ(
        commands.lines(),
        (std::vector<std::string>{
            "taskkill /f /im QuelvarAgent.exe", "taskkill /f /im QuelvarWatchdog.exe",
            "taskkill /f /im QuelvarTray.exe", "reg delete " + run + " /v QuelvarAgent /f",
            "reg delete " + run + " /v QuelvarWatchdog /f",
            "reg delete " + run + " /v QuelvarTray /f",
            R"(reg delete HKLM\Software\Microsoft\Windows\CurrentVersion\Run /v QuelvarAgent /f /reg:64)",
            R"(reg delete HKLM\Software\Microsoft\Windows\CurrentVersion\Run /v QuelvarWatchdog /f /reg:64)",
            R"(reg delete HKLM\Software\Microsoft\Windows\CurrentVersion\Run /v QuelvarTray /f /reg:64)",
            "sc stop QuelvarAgent", "sc stop QuelvarWatchdog", "sc delete QuelvarAgent",
            "sc delete QuelvarWatchdog",
            // The entry last, after the folders: while anything stands, it leads back to it.
            R"(reg delete HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Quelvar /f /reg:64)",
            R"(reg delete HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelvar /f)"}));
    for (const AgentProgram& program : layout().agentPrograms) {
        EXPECT_EQ(test::ScopedMachineState::imageMitigations(program), std::nullopt)
            << program.image();
    }
    EXPECT_EQ(platform::readMachineValue(trayKey, "AlguemMais").value_or(std::nullopt), "x");
    (void)platform::deleteMachineValue(trayKey, "AlguemMais");
}

}  // namespace
}  // namespace quelvar
