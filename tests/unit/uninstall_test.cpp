#include "setup/removal/uninstall.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "setup/flows/operation_gate.hpp"
#include "setup/footprint/access_lists.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/footprint/held_footprint.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/layout/layout.hpp"
#include "support/command_recorder.hpp"
#include "support/disk.hpp"
#include "support/machine_state.hpp"
#include "support/placement_checks.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

namespace fs = std::filesystem;

TEST(Uninstall, FlagsInAnyPositionAndCase) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"/uninstall"}, true},
        {{"/UNINSTALL"}, true},
        {{"--Uninstall"}, true},
        {{"/u"}, true},
        {{"-uninstall"}, true},
        {{" /u \t"}, true},
        {{"x", "/u"}, true},
        {{"-u"}, false},
        {{"--u"}, false},
        {{"uninstall"}, false},
        {{}, false},
        {{"/uninstal"}, false},
    };
    for (const auto& [args, expected] : cases) {
        EXPECT_EQ(ModoUninstall(args), expected) << (args.empty() ? "(none)" : args.back());
    }
}

class SelfRemovalTest : public testing::Test {
  protected:
    void SetUp() override { layout().quelvarDir = R"(C:\Quelvar)"; }
    test::ScopedLayout keptLayout_;
};

// The note beside the file goes with it: one that stays says the file stayed.
TEST_F(SelfRemovalTest, CommandDeletesTheProgramThenTheEmptiedDirectory) {
    EXPECT_EQ(
        selfRemovalCommand(R"(C:\Quelvar\QuelvarSetup.exe)", false),
        R"(for /L %i in (1,1,1800) do @(ping 127.0.0.1 -n 2 >nul & del /f /q "C:\Quelvar\QuelvarSetup.exe" 2>nul & if not exist "C:\Quelvar\QuelvarSetup.exe" (rmdir /q "C:\Quelvar" & exit)))");
    EXPECT_EQ(
        selfRemovalCommand(R"(C:\Quelvar\QuelvarSetup.exe)", true),
        R"(for /L %i in (1,1,1800) do @(ping 127.0.0.1 -n 2 >nul & del /f /q "C:\Quelvar\QuelvarSetup.exe" 2>nul & if not exist "C:\Quelvar\QuelvarSetup.exe" (del /f /q "C:\Quelvar\LEIA-ME-remocao.txt" 2>nul & rmdir /q "C:\Quelvar" & exit)))");
}

// cmd expands % and ! even inside quotes, and a quote ends them: such a path is not scheduled.
TEST(SelfRemoval, OnlyPathsCmdTakesAsTheyAreGoInACommand) {
    EXPECT_TRUE(cabeNumComando(R"(C:\Quelvar\QuelvarSetup (1).exe)"));
    for (const char* path : {R"(C:\Quelvar\%PATH%.exe)", R"(C:\Quelvar\a!b.exe)",
                             R"(C:\Quelvar\a"&calc.exe)", R"(C:\Quelvar\a^b.exe)"}) {
        EXPECT_FALSE(cabeNumComando(path)) << path;
    }
}

TEST_F(SelfRemovalTest, OnlyProgramsInsideTheInstallDirectoryRemoveThemselves) {
    EXPECT_TRUE(isInsideInstallDir(R"(C:\Quelvar\QuelvarSetup.exe)"));
    EXPECT_TRUE(isInsideInstallDir(R"(c:\QUELVAR\quelvarsetup.EXE)"));
    EXPECT_FALSE(isInsideInstallDir(R"(C:\Quelvar2\QuelvarSetup.exe)"));
    EXPECT_FALSE(isInsideInstallDir(R"(C:\Users\ana\Downloads\QuelvarSetup.exe)"));
    EXPECT_FALSE(isInsideInstallDir(R"(C:\Quelvar)"));
}

// Before the delayed delete may act on the install folder by path, it is closed to users, never
// through a link a user put in its place, and only when this program made it: a folder anyone else
// made is left as it was, and nothing is scheduled in it.
class SelfRemovalFolderTest : public testing::Test {
  protected:
    void SetUp() override { layout().quelvarDir = dir_.file("Quelvar"); }
    bool closedToUsers() const {
        return platform::appliedAccessList(layout().quelvarDir) ==
               std::optional<std::string>(access::kAdminsOnlyFolder);
    }
    test::TempDir dir_;
    test::ScopedLayout keptLayout_;
    test::ScopedMachineState machine_{dir_.file("machine")};
};

TEST_F(SelfRemovalFolderTest, OnlyAFolderThisProgramMadeIsClosed) {
    ASSERT_TRUE(seguraPastaDeInstalacao().has_value());
    EXPECT_TRUE(fechaPastaDeInstalacao(true));
    if (platform::appliedAccessList(layout().quelvarDir)) {
        EXPECT_TRUE(closedToUsers());
    }

    // Proven not ours at the start, or not ours now: never closed in place.
    test::removeTree(layout().quelvarDir);
    ASSERT_TRUE(seguraPastaDeInstalacao().has_value());
    const Status told = fechaPastaDeInstalacao(false);
    ASSERT_FALSE(told);
    EXPECT_EQ(told.error().text(), kPastaQueNaoENossa);
    EXPECT_FALSE(closedToUsers());

    // A user's, made while ours stood: a folder made after ours went could reuse its number
    // where the system reuses them (not NTFS, whose numbers carry a sequence).
    const std::string theirs = dir_.file("theirs");
    fs::create_directories(fs::u8path(theirs));
    test::removeTree(layout().quelvarDir);
    fs::rename(fs::u8path(theirs), fs::u8path(layout().quelvarDir));
    EXPECT_FALSE(fechaPastaDeInstalacao(true));
    EXPECT_FALSE(closedToUsers());

    const std::string victim = dir_.file("victim");
    fs::create_directories(fs::u8path(victim));
    test::removeTree(layout().quelvarDir);
    if (test::makeDirectoryLink(victim, layout().quelvarDir)) {
        EXPECT_FALSE(fechaPastaDeInstalacao(true));
        EXPECT_NE(platform::appliedAccessList(victim),
                  std::optional<std::string>(access::kAdminsOnlyFolder));
    }
}

// Closing the install folder before the self-removal asks nothing a process working in the folder
// refuses, so the removal is still scheduled.
TEST_F(SelfRemovalFolderTest, AFolderInUseIsClosedToo) {
    ASSERT_TRUE(seguraPastaDeInstalacao().has_value());
    const auto console = platform::HeldDirectory::open(layout().quelvarDir,
                                                       platform::HeldDirectory::Purpose::forList);
    ASSERT_TRUE(console.has_value()) << console.error().text();
    const Status closed = fechaPastaDeInstalacao(true);
    EXPECT_TRUE(closed) << closed.error().text();
    test::expectAccess(layout().quelvarDir, access::kAdminsOnlyFolder);
}

// A folder a cut-off run put aside whose entries never came back (its chunk store stuck behind a
// store made meanwhile) goes with the uninstall, and its record with it: brought back by a later
// install, it would be the removed host's data in a new one.
TEST(Uninstall, WhatACutOffRunPutAsideGoesToo) {
    test::TempDir dir;
    const test::ScopedLayout keptLayout;
    layout().quelvarDir = dir.file("Quelvar");
    layout().dataDir = dir.file("ProgramData/Quelvar");
    layout().setupLogPath = dir.file("ProgramData/Quelvar/setup.log");
    layout().chunksDirFormat = dir.file("%s/Quelvar/chunks");
    layout().pausaUninstall = std::chrono::milliseconds(0);
    test::ScopedMachineState machine{dir.file("machine")};
    test::CommandRecorder commands;
    ASSERT_TRUE(seguraPastaDeInstalacao().has_value());
    ASSERT_TRUE(test::makeDirectories(platform::childPath(layout().quelvarDir, "chunks")));
    const std::string aside = layout().quelvarDir + ".anterior-0123456789abcdef";
    ASSERT_TRUE(test::makeDirectories(platform::childPath(aside, "chunks")));
    ASSERT_TRUE(test::writeFile(platform::childPath(aside, "chunks/blob"), "b"));
    {
        const auto held =
            platform::HeldDirectory::open(aside, platform::HeldDirectory::Purpose::forList);
        ASSERT_TRUE(held.has_value());
        ASSERT_TRUE(
            anotaPastasPostasDeLado({{.pasta = layout().quelvarDir,
                                      .deLado = aside,
                                      .identidade = textoDeIdentidade(*held->identity())}}));
    }
    const std::string other = layout().quelvarDir + ".anterior-fedcba9876543210";
    ASSERT_TRUE(test::makeDirectories(other));  // a user's, of the same shape: no record names it

    auto turn = tomaTravaDaMaquina(UsoDaPegada::kRemocao);
    ASSERT_TRUE(turn.has_value());
    // A placement and a hand-over in the install folder that recovery could not settle: with the
    // folder gone, their records would name nothing.
    ASSERT_TRUE(anotaColocacao({.sessao = "outra",
                                .fase = RegistroDeColocacao::kColocacao,
                                .preparo = ".preparo-0123456789abcdef",
                                .identidade = "1:2",
                                .nomes = {"QuelvarAgent.exe"}}));
    ASSERT_TRUE(anotaEntregaPendente(layout().quelvarDir));
    ExecutaUninstall(turn->pegada);
    EXPECT_FALSE(platform::exists(aside)) << test::slurp(layout().setupLogPath);
    EXPECT_TRUE(pastasPostasDeLado().value().empty());
    EXPECT_TRUE(platform::exists(other));
    EXPECT_FALSE(colocacaoPendente().value().has_value());
    EXPECT_FALSE(entregaPendente(layout().quelvarDir));
}

// A process works in a folder of the installation (a console in the chunk folder): the folder
// stays, emptied, and the log says so before the completion line; everything else goes.
TEST(Uninstall, AFolderInUseIsEmptiedAndNamed) {
    test::TempDir dir;
    const test::ScopedLayout keptLayout;
    layout().quelvarDir = dir.file("Quelvar");
    layout().dataDir = dir.file("ProgramData/Quelvar");
    layout().setupLogPath = dir.file("ProgramData/Quelvar/setup.log");
    layout().pausaUninstall = std::chrono::milliseconds(0);
    test::CommandRecorder commands;
    const std::string chunks = platform::childPath(layout().quelvarDir, "chunks");
    ASSERT_TRUE(test::makeDirectories(platform::childPath(chunks, "deep")));
    ASSERT_TRUE(test::writeFile(platform::childPath(chunks, "deep/blob"), "b"));
    ASSERT_TRUE(test::writeFile(dir.file("Quelvar/QuelvarAgent.exe"), "a"));
    ASSERT_TRUE(test::makeDirectories(layout().dataDir));
    ASSERT_TRUE(test::writeFile(dir.file("ProgramData/Quelvar/config.json"), "{}"));
    {
        const auto console =
            platform::HeldDirectory::open(chunks, platform::HeldDirectory::Purpose::forList);
        ASSERT_TRUE(console.has_value()) << console.error().text();
        auto pegada = seguraPegada(UsoDaPegada::kRemocao);
        ASSERT_TRUE(pegada.has_value()) << pegada.error().text();
        ExecutaUninstall(*pegada);
    }
    EXPECT_TRUE(platform::exists(chunks));
    EXPECT_TRUE(test::entriesOf(chunks).empty());
    EXPECT_EQ(test::entriesOf(layout().quelvarDir), std::vector<std::string>{"chunks"});
    EXPECT_EQ(test::entriesOf(layout().dataDir), std::vector<std::string>{"setup.log"});

    const std::string log = test::slurp(layout().setupLogPath);
    const std::string stayed = "[uninstall] ficou no lugar: " + chunks + " (";
    const auto named = log.find(stayed);
    EXPECT_NE(named, std::string::npos) << log;
    EXPECT_EQ(log.find("ficou no lugar", named + stayed.size()), std::string::npos)
        << log;  // nothing else
    EXPECT_LT(named, log.find("[uninstall] concluido: " + layout().quelvarDir + " e " +
                              layout().dataDir + " removidos"));
}

}  // namespace
}  // namespace quelvar
