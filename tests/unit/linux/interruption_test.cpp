// An install, update or uninstall cut off at each named point, and the next run: it finds the
// machine whole or cleanly absent, with nothing left over and the previous programs kept. The
// cut is a real end of the process (a death test), so nothing of the cut-off run's memory helps.
// Native only: the program itself is cut off under Wine by the end-to-end tests.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "interruption/interruption_point.hpp"
#include "platform/platform.hpp"
#include "setup/flows/operation_gate.hpp"
#include "setup/footprint/operation_record.hpp"
#include "support/pipeline_fixture.hpp"
#include "support/placement_checks.hpp"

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

class CutOffTest : public test::PipelineTest, public testing::WithParamInterface<Cut> {
  public:
    void SetUp() override {
        PipelineTest::SetUp();
        // The cut-off run is the death test's own process, which starts this test over: both
        // must meet on the same folder, so it is named by the test, not drawn at random.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
        folder_ = test::systemTempFile("quelvar-cut-" + name);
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

    // An installation as a completed install leaves it, with programs told apart by content.
    void installedBefore() {
        platform::createDirectories(layout().quelvarDir);
        for (const AgentProgram& program : layout().agentPrograms)
            ASSERT_TRUE(platform::writeFileAtomically(program.path, "old " + program.name));
        ASSERT_TRUE(platform::writeFileAtomically(layout().setupExe, "old setup"));
        platform::createDirectories(layout().dataDir);
        Config config;
        config.HostID = "h-1";
        config.HostToken = "ht-1";
        ASSERT_TRUE(saveConfig(config));
    }

    // Nothing a cut-off run leaves is still there: no record, no staging folder, no temporary
    // configuration.
    void expectNothingLeftOver() {
        EXPECT_FALSE(operacaoPendente().has_value());
        EXPECT_FALSE(colocacaoPendente().has_value());
        EXPECT_FALSE(test::hasStagingLeftovers(layout().quelvarDir));
        for (const std::string& name : test::entriesOf(layout().dataDir))
            EXPECT_FALSE(name.starts_with("config.json.tmp-")) << name;
    }

    void expectWholeInstall() {
        for (const AgentProgram& program : layout().agentPrograms) {
            EXPECT_TRUE(platform::exists(program.path)) << program.path;
            EXPECT_NE(test::slurp(program.path), "old " + program.name);
        }
        EXPECT_TRUE(platform::exists(layout().setupExe));
        const auto config = loadConfig();
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(config->HostID, "h-1");
        expectNothingLeftOver();
    }

    std::string folder_;
};

class InstallCutTest : public CutOffTest {};

TEST_P(InstallCutTest, TheNextRunUndoesOrKeepsItWhole) {
    const Cut& cut = GetParam();
    login();
    cutOffAt(cut.point, [&] { run("/api/install"); });

    startAgain();
    EXPECT_EQ(looksInstalled(), cut.looksInstalled);
    expectNothingLeftOver();
    if (cut.looksInstalled) {
        service.probed = false;  // the state's look at the agent is not the new agent's heartbeat
        EXPECT_EQ(run("/api/retry-start").back(), "COMPLETE");
    } else {
        // Undone as an uninstall would: no program is left for autostart values to point at.
        EXPECT_FALSE(platform::exists(layout().agent().path));
        EXPECT_FALSE(loadConfig().has_value());
        login();
        EXPECT_EQ(run("/api/install").back(), "COMPLETE");
    }
    expectWholeInstall();
}

INSTANTIATE_TEST_SUITE_P(
    Points, InstallCutTest,
    testing::Values(Cut{"instalacao.host-registrado", false}, Cut{"instalacao.anotada", false},
                    Cut{"instalacao.diretorios", false}, Cut{"instalacao.configuracao", false},
                    Cut{"colocacao.QuelvarAgent.exe.anotada", false},
                    Cut{"colocacao.QuelvarAgent.exe.primeiro-colocado", false},
                    Cut{"colocacao.QuelvarAgent.exe.completa", false},
                    Cut{"instalacao.autostart", false},
                    Cut{"colocacao.QuelvarSetup.exe.completa", false},
                    Cut{"instalacao.adicionar-remover", false}, Cut{"instalacao.no-disco", true}));

class UpdateCutTest : public CutOffTest {};

// An update cut off anywhere keeps the previous programs whole (never a mix, never one missing),
// and the next update completes.
TEST_P(UpdateCutTest, KeepsThePreviousProgramsAndUpdatesNextTime) {
    const Cut& cut = GetParam();
    installedBefore();
    cutOffAt(cut.point, [&] { run("/api/update"); });

    startAgain();
    EXPECT_TRUE(looksInstalled());
    expectNothingLeftOver();
    // Past the end of the programs' placement, they stay new; the setup copy is placed after.
    const std::string_view point = cut.point;
    const bool programsReplaced =
        point.starts_with("colocacao.QuelvarSetup") || point == "colocacao.encerrada";
    for (const AgentProgram& program : layout().agentPrograms) {
        ASSERT_TRUE(platform::exists(program.path)) << program.path;
        EXPECT_EQ(test::slurp(program.path) == "old " + program.name, !programsReplaced)
            << program.path;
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
    installedBefore();
    cutOffAt(cut.point, [&] { run("/api/uninstall"); });

    startAgain();
    EXPECT_FALSE(looksInstalled());
    EXPECT_FALSE(platform::exists(layout().quelvarDir));
    EXPECT_FALSE(platform::exists(configPath()));
    expectNothingLeftOver();
    // The cut-off run's log is kept, and says what the next run did.
    EXPECT_NE(log().find("[wizard] Encerrando processos..."), std::string::npos) << log();
    EXPECT_NE(log().find("[recuperacao] desinstalacao interrompida concluida"), std::string::npos)
        << log();
}

INSTANTIATE_TEST_SUITE_P(Points, UninstallCutTest,
                         testing::Values(Cut{"desinstalacao.parado", false},
                                         Cut{"desinstalacao.configuracao-removida", false},
                                         Cut{"desinstalacao.registro-removido", false},
                                         Cut{"desinstalacao.pasta-removida", false}));

}  // namespace
}  // namespace quelvar
