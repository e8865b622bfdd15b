// An install, update or uninstall cut off at each named point, and the next run: it finds the
// machine whole or cleanly absent, with nothing left over and the previous programs kept. The
// cut is a real end of the process (a death test), so nothing of the cut-off run's memory helps.
// Native only: the program itself is cut off under Wine by the end-to-end tests.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/text_format.hpp"
#include "interruption/interruption_point.hpp"
#include "platform/boot_task.hpp"
#include "platform/files.hpp"
#include "platform/linux/account_standin.hpp"
#include "platform/machine_state.hpp"
#include "platform/processes.hpp"
#include "setup/flows/install.hpp"
#include "setup/flows/operation_gate.hpp"
#include "setup/footprint/autostart.hpp"
#include "setup/footprint/directories.hpp"
#include "setup/footprint/operation_record.hpp"
#include "support/disk.hpp"
#include "support/pipeline_fixture.hpp"
#include "support/placement_checks.hpp"
#include "support/run_keys.hpp"

namespace quelvar {
namespace {

namespace fs = std::filesystem;

struct Cut {
    const char* point;
    // What the next run offers: an installation to retry, update or remove, or a new install.
    bool looksInstalled;
};

void PrintTo(const Cut& cut, std::ostream* out) {
    *out << cut.point;
}

template <class Point = Cut>
class CutOffBase : public test::PipelineTest, public testing::WithParamInterface<Point> {
  public:
    void SetUp() override {
        PipelineTest::SetUp();
        // The cut-off run is the death test's own process, which starts this test over: both
        // must meet on the same folder, so it is named by the test, not drawn at random.
        // The suite's name too: two instantiations of one test share its name and index, and
        // may run at the same time; and the test program's folder, so that two trees (ASan and
        // TSan, or two checkouts) running side by side never meet on one.
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
        folder_ = test::systemTempFile(
            "quelvar-cut-" + std::to_string(std::hash<std::string>{}(test::testProgramDir())) +
            "-" + name);
        fs::remove_all(fs::u8path(folder_));
        useRoot(folder_);
    }
    void TearDown() override { fs::remove_all(fs::u8path(folder_)); }

    // Runs `operation` in a process of its own that ends at `point`.
    void cutOffAt(const std::string& point, const std::function<void()>& operation) {
        ASSERT_TRUE(platform::writeMachineValue(test::ScopedMachineState::kInterruptionKey,
                                                "Interromper", point));
        EXPECT_EXIT(operation(), testing::ExitedWithCode(kInterruptedStatus), "");
        ASSERT_TRUE(platform::deleteMachineValue(test::ScopedMachineState::kInterruptionKey,
                                                 "Interromper"));
    }

    // What the program does first when it starts again.
    void startAgain() { ASSERT_TRUE(tomaTravaDaMaquina().has_value()); }

    // An installation as a completed install leaves it. Its programs run (a start of them is
    // verified like any other) and are told apart from new ones by a mark at their end.
    void installedBefore(const std::string& hostID = "h-1") {
        test::makeDirectories(layout().quelvarDir);
        const std::string program = test::slurp(test::testLingerPath());
        for (const AgentProgram& agent : layout().agentPrograms) {
            ASSERT_TRUE(test::writeFile(agent.path, program + "old " + agent.name));
            fs::permissions(fs::u8path(agent.path), fs::perms::owner_all);
        }
        ASSERT_TRUE(test::writeFile(layout().setupExe, "old setup"));
        test::makeDirectories(layout().dataDir);
        Config config;
        config.HostID = hostID;
        config.HostToken = "ht-" + hostID;
        ASSERT_TRUE(test::writeFile(configPath(), encodeConfig(config)));
    }
    static bool isOld(const AgentProgram& program) {
        return test::slurp(program.path).ends_with("old " + program.name);
    }

    // The network's data: chunks on the system drive and on a reserved drive, which no
    // automatic step may ever remove.
    void chunksStored() {
        for (const char* drive : {"C", "D"}) {
            const std::string folder = sprintf(layout().chunksDirFormat, drive);
            ASSERT_TRUE(test::makeDirectories(folder));
            ASSERT_TRUE(test::writeFile(platform::childPath(folder, "chunk-0001"),
                                        std::string("data on ") + drive));
        }
    }
    void expectChunksKept() {
        for (const char* drive : {"C", "D"}) {
            const std::string chunk =
                platform::childPath(sprintf(layout().chunksDirFormat, drive), "chunk-0001");
            EXPECT_EQ(test::slurp(chunk), std::string("data on ") + drive) << chunk;
        }
    }

    // Nothing a cut-off run leaves is still there: no record, no staging folder, no temporary
    // configuration.
    void expectNothingLeftOver() {
        EXPECT_FALSE(operacaoPendente().value());
        expectNoLeftoversButTheRecord();
    }
    // The same, but for the record of an install that is completing, which stays until its
    // retry start completes it.
    void expectNoLeftoversButTheRecord() {
        EXPECT_FALSE(colocacaoPendente().value());
        EXPECT_FALSE(test::hasStagingLeftovers(layout().quelvarDir));
        for (const std::string& name : test::entriesOf(layout().dataDir))
            EXPECT_FALSE(name.starts_with("config.json.tmp-")) << name;
    }

    void expectWholeInstall() {
        for (const AgentProgram& program : layout().agentPrograms) {
            EXPECT_TRUE(platform::exists(program.path)) << program.path;
            EXPECT_FALSE(isOld(program)) << program.path;
        }
        EXPECT_TRUE(platform::exists(layout().setupExe));
        const auto config = loadConfig();
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(config->HostID, "h-1");
        expectNothingLeftOver();
    }

    std::string folder_;
};
using CutOffTest = CutOffBase<>;

// An install cut off at each point. Here `looksInstalled` says that its programs, configuration
// and autostart values were in place: from then on it is the installation, which the next run
// keeps and whose retry start completes it.
const auto kInstallCuts = testing::Values(
    Cut{"instalacao.host-registrado", false}, Cut{"instalacao.anotada", false},
    Cut{"instalacao.diretorios", false}, Cut{"instalacao.configuracao", false},
    Cut{"colocacao.QuelvarAgent.exe.anotada", false},
    Cut{"colocacao.QuelvarAgent.exe.primeiro-colocado", false},
    Cut{"colocacao.QuelvarAgent.exe.completa", false}, Cut{"instalacao.autostart", false},
    Cut{"instalacao.concluindo", true}, Cut{"colocacao.QuelvarSetup.exe.completa", true},
    Cut{"instalacao.adicionar-remover", true}, Cut{"instalacao.no-disco", true});

// On a machine with no installation but chunk data (an earlier host's, on the system drive and
// on a reserved drive): a cut install before its pieces are in place is undone down to what it
// added, and the data stays; past that point it is completed by a retry start.
class InstallCutTest : public CutOffTest {};

TEST_P(InstallCutTest, TheNextRunTakesAwayOnlyWhatItAddedOrCompletesIt) {
    const Cut& cut = GetParam();
    chunksStored();
    login();
    cutOffAt(cut.point, [&] { run("/api/install"); });

    startAgain();
    EXPECT_EQ(looksInstalled(), cut.looksInstalled);
    expectChunksKept();
    if (cut.looksInstalled) {
        expectNoLeftoversButTheRecord();
        service.probed = false;  // the state's look at the agent is not the new agent's heartbeat
        EXPECT_EQ(run("/api/retry-start").back(), "COMPLETE");
    } else {
        expectNothingLeftOver();
        // What it added is gone: no program for autostart values to point at, no start options
        // under the programs' names, no configuration.
        EXPECT_FALSE(platform::exists(layout().agent().path));
        for (const AgentProgram& program : layout().agentPrograms)
            EXPECT_EQ(test::ScopedMachineState::imageMitigations(program), std::nullopt);
        EXPECT_FALSE(loadConfig().has_value());
        login();
        EXPECT_EQ(run("/api/install").back(), "COMPLETE");
    }
    expectWholeInstall();
    expectChunksKept();
}

INSTANTIATE_TEST_SUITE_P(Points, InstallCutTest, kInstallCuts);

// An install over a working installation ("Instalar de novo", an unattended install run again)
// cut off at each point: before its own pieces are in place, the earlier installation stays as
// it was (its configuration, so its host, comes back), and its data with it; past that point the
// new installation is completed by a retry start.
class ReinstallCutTest : public CutOffTest {};

TEST_P(ReinstallCutTest, TheEarlierInstallationAndItsDataStayOrTheNewOneCompletes) {
    const Cut& cut = GetParam();
    installedBefore("h-antigo");
    chunksStored();
    // The system drive's chunk store lies inside the install folder, which a re-install may put
    // aside to replace it with one of its own.
    const std::string inside = platform::childPath(layout().quelvarDir, "chunks/chunk-0002");
    ASSERT_TRUE(test::makeDirectories(platform::parentDirectory(inside)));
    ASSERT_TRUE(test::writeFile(inside, "data inside"));
    login();
    cutOffAt(cut.point, [&] { run("/api/install"); });

    startAgain();
    EXPECT_TRUE(looksInstalled());
    expectChunksKept();
    EXPECT_EQ(test::slurp(inside), "data inside") << log();
    if (cut.looksInstalled)
        expectNoLeftoversButTheRecord();
    else
        expectNothingLeftOver();
    const std::string host = cut.looksInstalled ? "h-1" : "h-antigo";
    ASSERT_TRUE(loadConfig().has_value());
    EXPECT_EQ(loadConfig()->HostID, host);
    for (const AgentProgram& program : layout().agentPrograms)
        EXPECT_TRUE(platform::exists(program.path)) << program.path;

    // The next offered action completes.
    service.probed = false;
    EXPECT_EQ(run("/api/retry-start").back(), "COMPLETE");
    EXPECT_EQ(loadConfig()->HostID, host);
    expectNothingLeftOver();
    expectChunksKept();
    EXPECT_EQ(test::slurp(inside), "data inside");
    EXPECT_EQ(pastasPostasDeLado().value().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Points, ReinstallCutTest, kInstallCuts);
// Only a re-install meets a folder it did not make, and puts it aside.
INSTANTIATE_TEST_SUITE_P(AsideFolders, ReinstallCutTest,
                         testing::Values(Cut{"pastas.posta-de-lado", false},
                                         Cut{"pastas.entrada-devolvida", false}));

class UpdateCutTest : public CutOffTest {};

// An update cut off anywhere keeps the previous programs whole (never a mix, never one missing),
// the next run starts the agents it had stopped, and the next update completes.
TEST_P(UpdateCutTest, KeepsThePreviousProgramsRunsThemAndUpdatesNextTime) {
    const Cut& cut = GetParam();
    installedBefore();
    cutOffAt(cut.point, [&] { run("/api/update"); });

    startAgain();
    EXPECT_EQ(platform::processesRunningFrom({layout().agent().path}).size(), 1u);
    EXPECT_NE(log().find("[recuperacao] atualizacao interrompida"), std::string::npos) << log();
    EXPECT_TRUE(looksInstalled());
    expectNothingLeftOver();
    // Past the end of the programs' placement, they stay new; the setup copy is placed after.
    const std::string_view point = cut.point;
    const bool programsReplaced =
        point.starts_with("colocacao.QuelvarSetup") || point == "colocacao.encerrada";
    for (const AgentProgram& program : layout().agentPrograms) {
        ASSERT_TRUE(platform::exists(program.path)) << program.path;
        EXPECT_EQ(isOld(program), !programsReplaced) << program.path;
    }
    EXPECT_TRUE(test::slurp(layout().setupExe) == "old setup");

    EXPECT_EQ(run("/api/update").back(), "COMPLETE_UPDATE");
    expectWholeInstall();
}

INSTANTIATE_TEST_SUITE_P(Points, UpdateCutTest,
                         testing::Values(Cut{"colocacao.QuelvarAgent.exe.anotada", true},
                                         Cut{"colocacao.QuelvarAgent.exe.anterior-afastado", true},
                                         Cut{"colocacao.QuelvarAgent.exe.primeiro-colocado", true},
                                         Cut{"colocacao.QuelvarAgent.exe.completa", true},
                                         Cut{"colocacao.encerrada", true},
                                         Cut{"colocacao.QuelvarSetup.exe.anterior-afastado", true},
                                         Cut{"colocacao.QuelvarSetup.exe.primeiro-colocado",
                                             true}));

class UninstallCutTest : public CutOffTest {};

// The configuration goes first, so a cut-off uninstall never looks installed again; the next
// run finishes it.
TEST_P(UninstallCutTest, TheNextRunFinishesIt) {
    const Cut& cut = GetParam();
    // The data folder as this program makes it: a run writes its lines there only once it holds
    // the folder as its own, and one cut off before that leaves none.
    ASSERT_TRUE(preparaPastaCompartilhada(layout().dataDir));
    installedBefore();
    cutOffAt(cut.point, [&] { run("/api/uninstall"); });

    startAgain();
    EXPECT_FALSE(looksInstalled());
    EXPECT_FALSE(platform::exists(layout().quelvarDir));
    EXPECT_FALSE(platform::exists(configPath()));
    expectNothingLeftOver();
    // The cut-off run's log is kept (unless that run had removed the data folder already), and
    // says what the next run did.
    if (std::string_view(cut.point) != "desinstalacao.entrada-removida") {
        EXPECT_NE(log().find("[wizard] Encerrando processos..."), std::string::npos) << log();
    }
    EXPECT_NE(log().find("[recuperacao] desinstalacao interrompida concluida"), std::string::npos)
        << log();
}

INSTANTIATE_TEST_SUITE_P(Points, UninstallCutTest,
                         testing::Values(Cut{"desinstalacao.parado", false},
                                         Cut{"desinstalacao.configuracao-removida", false},
                                         Cut{"desinstalacao.registro-removido", false},
                                         Cut{"desinstalacao.pasta-removida", false},
                                         Cut{"desinstalacao.entrada-removida", false}));

// Where an install starts the agents: by the machine's boot tasks (unattended, for the machine),
// at the logon of the account that runs it (a wizard's), or at another desktop user's (a
// wizard's elevated over that user's shoulder).
enum class StartPlace { machine, ownLogon, otherUsersLogon };
struct StartPlaceCut {
    const char* name;
    StartPlace first;
    StartPlace reinstall;
    // The next run is SYSTEM's (a management tool's), with the user logged off.
    bool nextRunAsSystem;
};
void PrintTo(const StartPlaceCut& cut, std::ostream* out) {
    *out << cut.name;
}

class StartPlaceCutTest : public CutOffBase<StartPlaceCut> {
  public:
    static constexpr const char* kOtherUser = "S-1-5-21-7-7-7-1002";

    // An install as the wizard (or, for the machine, an unattended run) makes it; its last line.
    std::string install(StartPlace place) {
        struct Last final : OperationProgress {
            void step(std::string_view) override {}
            void failed(std::string_view reason, std::string_view detail, FailureClass) override {
                last = sprintf("FAILED: %s: %s", reason, detail);
            }
            void finished(std::string_view marker) override { last = marker; }
            std::string last;
        } progress;
        std::optional<platform::native::ScopedDesktopUser> desktop;
        if (place == StartPlace::otherUsersLogon)
            desktop.emplace(kOtherUser);
        auto turn = tomaTravaDaMaquina();
        if (!turn)
            return "sem turno: " + turn.error().causa;
        runInstall({.Email = "ana@x.com",
                    .Password = "s3nha",
                    .autostartParaTodos = place == StartPlace::machine},
                   progress, turn->pegada);
        return progress.last;
    }

    // The Run keys modelled from the tool's commands, across the cut.
    test::CommandRecorder registry_{&test::RunKeys::apply};
};

// A re-install that moves the agents' start (to the machine's boot tasks over a user's logon,
// the other way, or to another user's logon) cut off once it has moved it, before it is an
// installation: the next run's undo brings the earlier installation back whole, its start place
// with its configuration, so that its agents do not start the new way, as another account or
// twice. A run as SYSTEM with the user logged off reaches that user's registry by its profile,
// once it can be loaded.
TEST_P(StartPlaceCutTest, TheUndoPutsTheEarlierStartPlaceBack) {
    const StartPlaceCut& cut = GetParam();
    const std::string user = platform::processUserSid().value();
    service.registerBody = R"({"host_id":"h-antigo","host_token":"ht-antigo"})";
    ASSERT_EQ(install(cut.first), "COMPLETE") << log();
    service.registerBody = R"({"host_id":"h-1","host_token":"ht-1"})";
    cutOffAt("instalacao.autostart", [&] { install(cut.reinstall); });

    std::optional<platform::native::ScopedAccount> system;
    std::optional<platform::native::ScopedUserRegistry> loggedOff;
    if (cut.nextRunAsSystem) {
        system.emplace(std::string(platform::kLocalSystemSid), /*desktopUserPresent=*/false);
        loggedOff.emplace(user, /*loaded=*/false, file("perfil"));
    }
    if (cut.nextRunAsSystem) {
        // The user's profile cannot be loaded for now (in use elsewhere): the undo cannot finish,
        // and the record stays for the next run, which stops every change meanwhile.
        test::CommandRecorder refused([](const std::string& line) -> Status {
            return line.starts_with("reg load") ? fail("exit status 1")
                                                : test::RunKeys::apply(line);
        });
        const auto turn = tomaTravaDaMaquina();
        ASSERT_FALSE(turn.has_value());
        EXPECT_TRUE(turn.error().recuperacaoPendente);
        EXPECT_TRUE(operacaoPendente().value());
        EXPECT_NE(log().find("[recuperacao] FALHOU ao devolver o inicio dos agentes: "),
                  std::string::npos)
            << log();
    }
    registry_.clear();
    startAgain();
    EXPECT_FALSE(operacaoPendente().value()) << log();
    ASSERT_TRUE(loadConfig().has_value());
    EXPECT_EQ(loadConfig()->HostID, "h-antigo");
    EXPECT_NE(
        log().find("[recuperacao] o inicio dos agentes voltou a ser o da instalacao anterior"),
        std::string::npos)
        << log();
    const bool machine = cut.first == StartPlace::machine;
    EXPECT_EQ(platform::bootTaskExists(layout().agent().name).value_or(!machine), machine);
    EXPECT_EQ(platform::bootTaskExists(layout().watchdog().name).value_or(!machine), machine);
    EXPECT_EQ(test::RunKeys::of(""),
              test::RunKeys::all(machine ? std::vector<AutostartValue>{{layout().tray().name,
                                                                        layout().tray().path}}
                                         : std::vector<AutostartValue>{}));
    EXPECT_EQ(test::RunKeys::of(user),
              test::RunKeys::all(machine ? std::vector<AutostartValue>{} : autostartValues()));
    EXPECT_EQ(test::RunKeys::of(kOtherUser), std::vector<std::string>());
    EXPECT_EQ(inicioDosAgentes().value_or(std::nullopt),
              std::optional<std::string>(machine ? kInicioPelaTarefa : kInicioNoLogon));
    EXPECT_EQ(usuarioDoAutostart().value_or("?"),
              machine ? std::nullopt : std::optional<std::string>(user));
    if (cut.nextRunAsSystem) {
        const auto lines = registry_.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "reg unload HKU\\QuelvarSetup-" + user),
                  lines.end());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Directions, StartPlaceCutTest,
    testing::Values(
        StartPlaceCut{"logon-then-machine", StartPlace::ownLogon, StartPlace::machine, false},
        StartPlaceCut{"logon-then-machine-undone-by-system", StartPlace::ownLogon,
                      StartPlace::machine, true},
        StartPlaceCut{"machine-then-logon", StartPlace::machine, StartPlace::ownLogon, false},
        StartPlaceCut{"logon-then-another-users-logon", StartPlace::ownLogon,
                      StartPlace::otherUsersLogon, false}));

}  // namespace
}  // namespace quelvar

namespace quelvar {
namespace {

// What a run trusts in a record it did not write.
class RecordTrustTest : public test::PipelineTest {
  public:
    void SetUp() override {
        PipelineTest::SetUp();
        ASSERT_TRUE(test::makeDirectories(layout().dataDir));
        Config config;
        config.HostID = "h-2";
        ASSERT_TRUE(test::writeFile(configPath(), encodeConfig(config)));
    }
    // An install that a run began over nothing, and its configuration written.
    static RegistroDeOperacao installOf(platform::RunIdentity run) {
        RegistroDeOperacao registro;
        registro.operacao = RegistroDeOperacao::kInstalacao;
        registro.sessao = "outra";
        registro.processo = run;
        registro.hostID = "h-2";
        registro.fase = RegistroDeOperacao::kEmCurso;
        return registro;
    }
    // This test's parent, which runs as long as the test does: its id and its start, field 22
    // of /proc/<id>/stat.
    static platform::RunIdentity parentRun() {
        const auto parent = static_cast<std::uint32_t>(::getppid());
        std::ifstream file("/proc/" + std::to_string(parent) + "/stat");
        std::string stat;
        std::getline(file, stat);
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i < 22; ++i)
            fields >> field;
        std::uint64_t started = 0;
        fields >> started;
        return {parent, started};
    }
    void startAgain() { ASSERT_TRUE(tomaTravaDaMaquina().has_value()); }
};

// A second wizard whose install failed, its page still open, keeps its record: no other run
// undoes it. Once that run has ended, the next one does.
TEST_F(RecordTrustTest, ARecordOfARunStillAliveIsThatRunsOwn) {
    ASSERT_TRUE(anotaOperacao(installOf(parentRun())));
    startAgain();
    EXPECT_TRUE(operacaoPendente().value());
    EXPECT_TRUE(platform::exists(configPath()));

    // The same id, given to another process since: not that run.
    platform::RunIdentity reused = parentRun();
    ++reused.started;
    ASSERT_TRUE(anotaOperacao(installOf(reused)));
    startAgain();
    EXPECT_FALSE(operacaoPendente().value());
    EXPECT_FALSE(platform::exists(configPath()));
}

// A record that cannot be read is not taken for none: nothing is undone or swept, the record
// stays, and the log says why. No change is made over it either: the operation gets no turn,
// with that reason.
TEST_F(RecordTrustTest, AnUnreadableRecordUndoesNothingAndStopsAChange) {
    for (const char* value : {"Operacao", "Colocacao"}) {
        ASSERT_TRUE(platform::writeMachineValue(layout().machineStateKey, value, "{\"fase\":"));
        ASSERT_TRUE(test::makeDirectories(
            platform::childPath(layout().quelvarDir, ".preparo-0123456789abcdef")));
        {
            const auto turn = tomaTravaDaMaquina();
            ASSERT_FALSE(turn.has_value()) << value;
            EXPECT_TRUE(turn.error().recuperacaoPendente) << value;
        }
        EXPECT_TRUE(platform::exists(configPath())) << value;
        EXPECT_TRUE(
            platform::exists(platform::childPath(layout().quelvarDir, ".preparo-0123456789abcdef")))
            << value;
        EXPECT_TRUE(platform::readMachineValue(layout().machineStateKey, value).value()) << value;
        EXPECT_NE(log().find("[recuperacao] FALHOU: registro da"), std::string::npos) << log();
        ASSERT_TRUE(platform::deleteMachineValue(layout().machineStateKey, value));
    }
}

}  // namespace
}  // namespace quelvar
