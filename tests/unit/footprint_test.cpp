// Directories, access rights, registry entries and downloads: the commands the install issues
// and what it leaves on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "platform/processes.hpp"
#include "platform/program.hpp"
#include "platform/system.hpp"
#include "setup/agent/verified_start.hpp"
#include "setup/footprint/access_lists.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/footprint/autostart.hpp"
#include "setup/footprint/directories.hpp"
#include "setup/footprint/held_footprint.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/footprint/registry.hpp"
#include "setup/layout/layout.hpp"
#include "setup/service/downloads.hpp"
#include "support/command_recorder.hpp"
#include "support/disk.hpp"
#include "support/machine_state.hpp"
#include "support/placement_checks.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

using test::expectAccess;
using test::hasStagingLeftovers;

class FootprintTest : public testing::Test {
  protected:
    void SetUp() override {
        layout().quelvarDir = dir_.file("Quelvar");
        layout().dataDir = dir_.file("ProgramData/Quelvar");
        layout().setupLogPath = dir_.file("ProgramData/Quelvar/setup.log");
        layout().chunksDirFormat = dir_.file("%s/Quelvar/chunks");
        layout().agent().path = dir_.file("Quelvar/QuelvarAgent.exe");
        layout().watchdog().path = dir_.file("Quelvar/QuelvarWatchdog.exe");
        layout().tray().path = dir_.file("Quelvar/QuelvarTray.exe");
        layout().setupExe = dir_.file("Quelvar/QuelvarSetup.exe");
        layout().apiBase = "https://api.test";
        layout().agentPublisher = "Quelvar Test Publisher";
    }
    std::string log() const { return test::slurp(layout().setupLogPath); }
    // The data folder as every mode holds it before any step: the log writes there from then on.
    static void dataFolderHeld() { ASSERT_TRUE(preparaPastaCompartilhada(layout().dataDir)); }

    test::ScopedLayout keptLayout_;
    test::TempDir dir_;
    test::ScopedMachineState machine_{dir_.file("machine")};
};

// A program started from `path` (a copy of the test child, sleeping), as one the setup placed
// before would run from there; ended when the test is done.
class RunningCopy {
  public:
    explicit RunningCopy(const std::string& path) {
        const auto program = platform::readFile(test::testChildPath());
        EXPECT_TRUE(program.has_value());
        EXPECT_TRUE(test::writeFile(path, program.value_or("")).has_value());
        std::filesystem::permissions(std::filesystem::u8path(path),
                                     std::filesystem::perms::owner_all);
        auto started = platform::spawnHidden({.program = path, .args = {"sleep", "60000"}});
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().text());
        if (started)
            child_ = std::move(*started);
    }
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;
    ~RunningCopy() {
        child_.terminate();
        (void)child_.waitFor(std::chrono::seconds(5));
    }
    std::int64_t id() const { return child_.id(); }
    // Whether it ended within `limit`.
    bool ended(std::chrono::milliseconds limit) {
        const auto status = child_.waitFor(limit);
        return !status || status->has_value();
    }

  private:
    platform::ChildProcess child_;
};

TEST_F(FootprintTest, DirectoriesAreCreatedForTheAgentsAccountAlone) {
    test::CommandRecorder commands;
    // A drive is its root folder here. A letter whose "drive" is no folder (a file stands in its
    // way), or has none, is skipped.
    ASSERT_TRUE(test::makeDirectories(dir_.file("C")));
    ASSERT_TRUE(test::makeDirectories(dir_.file("D")));
    test::writeFile(dir_.file("Q"), "not a drive");
    const auto prepared = preparaDiretorios({{"C", 1}, {"D", 2}, {"D", 3}, {"Q", 4}, {"E", 5}});
    ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
    EXPECT_TRUE(std::filesystem::is_directory(layout().quelvarDir));
    EXPECT_TRUE(std::filesystem::is_directory(layout().dataDir));
    expectAccess(layout().quelvarDir, listaDaPasta(layout().quelvarDir));
    expectAccess(layout().dataDir, listaDaPasta(layout().dataDir));
    EXPECT_NE(listaDaPasta(layout().dataDir).find(contaDestaExecucao()->sid()), std::string::npos);
    EXPECT_TRUE(commands.lines().empty());  // set through handles, not by a tool
    EXPECT_EQ(log(), "");                   // nothing to warn about
    for (const char* chunks : {"C/Quelvar/chunks", "D/Quelvar/chunks"}) {
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(dir_.file(chunks))))
            << chunks;
        expectAccess(dir_.file(chunks), listaDeChunks());
        expectAccess(platform::parentDirectory(dir_.file(chunks)), access::kDriveFolder);
    }
    EXPECT_FALSE(platform::exists(dir_.file("E")));
    // Again over the existing folders: they stand as they are.
    ASSERT_TRUE(preparaDiretorios({{"C", 1}}).has_value());
    expectAccess(layout().quelvarDir, listaDaPasta(layout().quelvarDir));
    EXPECT_EQ(log(), "");
}

// A folder a user prepared as a link to somewhere else: nothing the program writes may land at
// the link's target. Where the link can be removed without following it (Windows, Linux) a real
// folder takes its place; where it cannot (Wine follows its links everywhere) the preparation
// stops.
TEST_F(FootprintTest, ALinkInPlaceOfAFolderIsNeverWrittenThrough) {
    for (const std::string* dir : {&layout().quelvarDir, &layout().dataDir}) {
        SCOPED_TRACE(*dir);
        const std::string victim = dir_.file("victim");
        ASSERT_TRUE(test::makeDirectories(victim).has_value());
        ASSERT_TRUE(test::writeFile(platform::childPath(victim, "keep"), "k"));
        test::removeTree(layout().quelvarDir);
        test::removeTree(layout().dataDir);
        test::makeDirectories(platform::parentDirectory(*dir));
        if (!test::makeDirectoryLink(victim, *dir))
            GTEST_SKIP() << "no directory links on this system";

        const auto prepared = preparaDiretorios({{"C", 1}});
        if (prepared) {
            EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::u8path(*dir)));
            EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(*dir)));
            expectAccess(*dir, listaDaPasta(*dir));
        } else {
            EXPECT_TRUE(prepared.error().text().starts_with(*dir + ": "))
                << prepared.error().text();
        }
        EXPECT_EQ(test::entriesOf(victim), std::vector<std::string>{"keep"});
        test::removeTree(*dir);
        test::removeTree(victim);
    }
}

using Purpose = platform::HeldDirectory::Purpose;

// What a handle opened on the folder now would refer to.
std::optional<platform::FileIdentity> identityOf(const std::string& dir) {
    auto held = platform::HeldDirectory::open(dir, Purpose::forList);
    if (!held)
        return std::nullopt;
    auto identity = held->identity();
    return identity ? std::optional(*identity) : std::nullopt;
}

// Chunk folders as a user may have left them before the run, on a drive of its own (D, reached
// from its root) or in the install folder (C): nothing behind a link changes, nothing of the
// user's is deleted, a chunk store stays where it is, and the install goes on over a folder of
// its own or says why that drive has none.
TEST_F(FootprintTest, ChunkFoldersAUserMadeBeforeTheRun) {
    layout().quelvarDir = dir_.file("C/Quelvar");
    enum Outcome {
        kOurs,        // the program's own folders, what was there brought along
        kStoreKept,   // a chunk store not made here, where and as it was
        kRefused,     // no chunk folder on that drive, and the log says why
        kOursOrLink,  // kOurs where a link goes alone; where it cannot (Wine) refused, link kept
    };
    const auto plantFile = [](const std::string& path, const char* bytes) {
        return test::makeDirectories(platform::parentDirectory(path)) &&
               test::writeFile(path, bytes);
    };
    // The program's own folder, moved out of the way by a user rather than deleted: no identity
    // the run has seen comes back (Wine gives a deleted folder's inode to the next one).
    const auto outOfTheWay = [](const std::string& dir) {
        std::error_code ec;
        std::filesystem::rename(std::filesystem::u8path(dir),
                                std::filesystem::u8path(dir + ".velha"), ec);
        return !ec;
    };
    struct Case {
        const char* what;
        const char* drive;
        // Plants it, given the drive's Quelvar folder and where a link should point.
        std::function<bool(const std::string& quelvar, const std::string& outside)> plant;
        Outcome outcome;
        const char* logged;
    };
    const Case cases[] = {
        {"an empty Quelvar folder", "D",
         [](const std::string& quelvar, const std::string&) {
             return test::makeDirectories(quelvar).has_value();
         },
         kOurs, "posta de lado"},
        {"a Quelvar folder with a user's file", "D",
         [&](const std::string& quelvar, const std::string&) {
             return plantFile(platform::childPath(quelvar, "notas.txt"), "notas");
         },
         kOurs, "posta de lado"},
        {"a Quelvar folder with chunks in it", "D",
         [&](const std::string& quelvar, const std::string&) {
             return plantFile(platform::childPath(quelvar, "chunks/blob"), "blob");
         },
         kStoreKept, "guarda os dados de"},
        {"a link at Quelvar", "D",
         [](const std::string& quelvar, const std::string& outside) {
             return test::makeDirectoryLinkEvenUnderWine(outside, quelvar);
         },
         kOursOrLink, "so o link foi removido"},
        {"a link at chunks in a user's Quelvar folder", "D",
         [](const std::string& quelvar, const std::string& outside) {
             return test::makeDirectories(quelvar) &&
                    test::makeDirectoryLinkEvenUnderWine(outside,
                                                         platform::childPath(quelvar, "chunks"));
         },
         kOurs, "posta de lado"},
        {"a link at chunks in the program's Quelvar folder", "D",
         [&](const std::string& quelvar, const std::string& outside) {
             const std::string chunks = platform::childPath(quelvar, "chunks");
             return preparaDiretorios({{"D", 1}}) && outOfTheWay(chunks) &&
                    test::makeDirectoryLinkEvenUnderWine(outside, chunks);
         },
         kOursOrLink, "so o link foi removido"},
        {"a link at chunks in the install folder", "C",
         [&](const std::string& quelvar, const std::string& outside) {
             const std::string chunks = platform::childPath(quelvar, "chunks");
             return preparaDiretorios({{"C", 1}}) && outOfTheWay(chunks) &&
                    test::makeDirectoryLinkEvenUnderWine(outside, chunks);
         },
         kOursOrLink, "so o link foi removido"},
        {"a chunk store a user made in the install folder", "C",
         [&](const std::string& quelvar, const std::string&) {
             return preparaDiretorios({}) &&
                    plantFile(platform::childPath(quelvar, "chunks/blob"), "blob");
         },
         kStoreKept, "nao foi feita por este programa: fica onde esta"},
        {"an empty chunk folder a user made in the program's Quelvar folder", "D",
         [&](const std::string& quelvar, const std::string&) {
             return preparaDiretorios({{"D", 1}}) &&
                    outOfTheWay(platform::childPath(quelvar, "chunks")) &&
                    test::makeDirectories(platform::childPath(quelvar, "chunks"));
         },
         kOurs, "estava vazia: trocada por uma nova"},
        {"a file at Quelvar", "D",
         [&](const std::string& quelvar, const std::string&) {
             return plantFile(quelvar, "um arquivo");
         },
         kRefused, "ja existe um arquivo"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case on a machine of its own: no identity a case has seen comes back.
        const std::string machine = "maquina" + std::to_string(++round) + "/";
        const auto at = [&](const std::string& path) { return dir_.file(machine + path); };
        test::ScopedMachineState state{at("machine")};
        layout().quelvarDir = at("C/Quelvar");
        layout().dataDir = at("ProgramData/Quelvar");
        layout().setupLogPath = at("ProgramData/Quelvar/setup.log");
        layout().chunksDirFormat = at("%s/Quelvar/chunks");
        ASSERT_TRUE(test::makeDirectories(at("C")));
        ASSERT_TRUE(test::makeDirectories(at("D")));
        const std::string outside = at("elsewhere");
        ASSERT_TRUE(plantFile(platform::childPath(outside, "keep"), "k"));
        const std::string chunks = sprintf(layout().chunksDirFormat, c.drive);
        const std::string quelvar = platform::parentDirectory(chunks);
        ASSERT_TRUE(c.plant(quelvar, outside)) << "could not plant it (no links here?)";
        const auto storeBefore = identityOf(chunks);
        const std::size_t logBefore = log().size();

        const auto prepared = preparaDiretorios({{"C", 1}, {c.drive, 2}});
        ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
        const std::string said = log().substr(logBefore);
        EXPECT_EQ(test::entriesOf(outside), std::vector<std::string>{"keep"}) << said;
        EXPECT_EQ(test::slurp(platform::childPath(outside, "keep")), "k");

        Outcome outcome = c.outcome;
        std::string logged = c.logged;
        if (outcome == kOursOrLink) {
            outcome = said.find("nao sai sem ser seguido") == std::string::npos ? kOurs : kRefused;
#if !defined(_WIN32)
            EXPECT_EQ(outcome, kOurs) << "the stand-in removes a link as itself";
#endif
            if (outcome == kRefused) {
                logged = "nao sai sem ser seguido";
                EXPECT_TRUE(platform::entryTypeAt(quelvar) == platform::EntryType::link ||
                            platform::entryTypeAt(chunks) == platform::EntryType::link)
                    << "the link stays where it cannot go alone";
            }
        }
        EXPECT_NE(said.find(logged), std::string::npos) << said;
        switch (outcome) {
            case kOurs:
            case kOursOrLink:
                for (const std::string& dir : {quelvar, chunks}) {
                    EXPECT_EQ(platform::entryTypeAt(dir), platform::EntryType::directory)
                        << dir << said;
                    expectAccess(dir, dir == chunks ? listaDeChunks() : listaDaPasta(dir));
                }
                if (std::string_view(c.what).find("user's file") != std::string_view::npos) {
                    EXPECT_EQ(test::slurp(platform::childPath(quelvar, "notas.txt")), "notas");
                }
                break;
            case kStoreKept:
                EXPECT_EQ(identityOf(chunks), storeBefore) << "the chunk store was moved";
                EXPECT_EQ(test::entriesOf(chunks), std::vector<std::string>{"blob"});
                EXPECT_EQ(test::slurp(platform::childPath(chunks, "blob")), "blob");
                break;
            case kRefused:
                EXPECT_NE(platform::entryTypeAt(chunks), platform::EntryType::directory);
                EXPECT_NE(said.find(sprintf("o drive %s fica sem pasta de chunks", c.drive)),
                          std::string::npos)
                    << said;
                break;
        }
        if (outcome == kOurs) {
            // Known as its own from now on: the next run finds nothing to say.
            const std::size_t before = log().size();
            EXPECT_TRUE(preparaDiretorios({{"C", 1}, {c.drive, 2}}).has_value());
            EXPECT_EQ(log().substr(before), "");
        }
    }
}

// A folder this program did not make with its list (a user's, or one an earlier version took
// over by setting its list) may be held open by someone with the rights it had before: a new
// folder takes its place, so those handles refer to the old one, and what it held comes back,
// links excepted, which stay where they were and are named.
TEST_F(FootprintTest, AFolderNotMadeHereIsReplacedAndItsEntriesComeBack) {
    dataFolderHeld();
    const std::string victim = dir_.file("victim");
    ASSERT_TRUE(test::makeDirectories(victim));
    ASSERT_TRUE(test::writeFile(platform::childPath(victim, "keep"), "k"));
    struct Case {
        const std::string* dir;
        const char* listBefore;
        bool withLink;
    };
    const Case cases[] = {
        {&layout().quelvarDir, "O:BUG:BUD:(A;OICI;FA;;;BU)", true},  // a user made it first
        {&layout().dataDir, "O:BUG:BUD:(A;OICI;FA;;;BU)", false},
        {&layout().quelvarDir, access::kSharedFolderTakenOver, false},  // an earlier version
    };
    int round = 0;
    for (const Case& c : cases) {
        const std::string& dir = *c.dir;
        SCOPED_TRACE(dir + " " + c.listBefore);
        // Moved out of the way rather than deleted: no identity the run has seen comes back.
        if (platform::exists(dir))
            std::filesystem::rename(
                std::filesystem::u8path(dir),
                std::filesystem::u8path(dir + ".gone" + std::to_string(++round)));
        ASSERT_TRUE(test::makeDirectories(platform::childPath(dir, "chunks")));
        ASSERT_TRUE(test::writeFile(platform::childPath(dir, "agent.log"), "log"));
        ASSERT_TRUE(test::writeFile(platform::childPath(dir, "chunks/blob"), "blob"));
        const bool linked =
            c.withLink && test::makeDirectoryLink(victim, platform::childPath(dir, "atalho"));
        {
            auto held = platform::HeldDirectory::open(dir, Purpose::forAccess);
            ASSERT_TRUE(held.has_value()) << held.error().text();
            ASSERT_TRUE(held->applyAccess(c.listBefore));
        }
        const auto before = identityOf(dir);
        ASSERT_TRUE(before.has_value());

        const auto prepared = preparaPastaCompartilhada(dir);
        ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
        EXPECT_NE(identityOf(dir), before) << "the folder was kept";
        expectAccess(dir, listaDaPasta(dir));
        EXPECT_EQ(test::slurp(platform::childPath(dir, "agent.log")), "log") << log();
        EXPECT_EQ(test::slurp(platform::childPath(dir, "chunks/blob")), "blob");
        EXPECT_FALSE(platform::exists(platform::childPath(dir, "atalho")));
        EXPECT_EQ(test::entriesOf(victim), std::vector<std::string>{"keep"});
        std::vector<std::string> asideLeft;
        for (const std::string& name : test::entriesOf(platform::parentDirectory(dir))) {
            if (name.find(".anterior-") != std::string::npos)
                asideLeft.push_back(platform::childPath(platform::parentDirectory(dir), name));
        }
        // Only a folder that still holds something (the link) stays beside it, and is named.
        EXPECT_EQ(asideLeft.size(), linked ? 1u : 0u);
        if (linked) {
            EXPECT_NE(log().find("[pastas] atalho fica em " + dir + ".anterior-"),
                      std::string::npos)
                << log();
        }
        for (const std::string& aside : asideLeft)
            test::removeTree(aside);  // the link alone, never what it points to
    }
}

// An earlier release made the folders with lists open to every user, so any user may hold a
// handle on them or have planted a file. The next change takes new folders for the agents'
// account: what the agent keeps comes back (and is handed over to the account), what it does not
// stays aside; the chunk folder is handed over in place, chunks and all.
TEST_F(FootprintTest, AnEarlierReleasesFolderIsReplacedAndItsDataHandedOver) {
    const access::AgentAccount conta = *contaDestaExecucao();
    const auto madeByTheEarlierRelease = [](const std::string& dir) {
        ASSERT_TRUE(test::makeDirectories(platform::parentDirectory(dir)));
        const auto root = test::folderOf(dir);
        ASSERT_TRUE(root.has_value());
        auto made = root->makeChild(platform::leafName(dir), access::kSharedFolder);
        ASSERT_TRUE(made.has_value()) << made.error().text();
        // Its note had no list: read back as the list every folder then got.
        ASSERT_TRUE(anotaPastaFeita(
            {dir, textoDeIdentidade(*made->identity()), std::string(access::kSharedFolder)}));
    };
    madeByTheEarlierRelease(layout().quelvarDir);
    madeByTheEarlierRelease(layout().dataDir);
    // A data drive's chunk folder, in its own Quelvar folder.
    const std::string chunks = sprintf(layout().chunksDirFormat, "D");
    madeByTheEarlierRelease(platform::parentDirectory(chunks));
    madeByTheEarlierRelease(chunks);
    for (const AgentProgram& program : layout().agentPrograms) {
        ASSERT_TRUE(test::writeFile(program.path, "old " + program.name));
        auto held = platform::HeldFile::open(program.path);
        ASSERT_TRUE(held && held->applyAccess(access::kProgram));
    }
    const std::string agentLog = platform::childPath(layout().quelvarDir, "agent.log");
    const std::string planted = platform::childPath(layout().quelvarDir, "version.dll");
    ASSERT_TRUE(test::writeFile(agentLog, "log"));
    {
        // Its maker closed it to everyone else, as an owner may: it is still handed over.
        auto held = platform::HeldFile::open(agentLog);
        ASSERT_TRUE(held && held->applyAccess("O:S-1-5-21-1-2-3-1001G:S-1-5-21-1-2-3-1001"
                                              "D:P(A;;FA;;;S-1-5-21-1-2-3-1001)"));
    }
    ASSERT_TRUE(test::writeFile(planted, "a user's code"));
    // A second name a user gave a file elsewhere, under a data file's name: that file is never
    // given the account's list.
    const std::string elsewhere = dir_.file("elsewhere.txt");
    ASSERT_TRUE(test::writeFile(elsewhere, "someone else's"));
    std::filesystem::create_hard_link(
        std::filesystem::u8path(elsewhere),
        std::filesystem::u8path(platform::childPath(layout().quelvarDir, "linked.log")));
    ASSERT_TRUE(test::writeFile(platform::childPath(chunks, "c1"), "chunk 1"));
    ASSERT_TRUE(test::makeDirectories(platform::childPath(chunks, "ab")));
    ASSERT_TRUE(test::writeFile(platform::childPath(chunks, "ab/c2"), "chunk 2"));
    const std::string config = platform::childPath(layout().dataDir, "config.json");
    ASSERT_TRUE(test::writeFile(config, "{}"));
    const auto installBefore = identityOf(layout().quelvarDir);
    const auto chunksBefore = identityOf(chunks);

    auto pegada = seguraPegada(UsoDaPegada::kAlteracao);
    ASSERT_TRUE(pegada.has_value()) << pegada.error().text();
    EXPECT_NE(identityOf(layout().quelvarDir), installBefore);
    expectAccess(layout().quelvarDir, listaDaPasta(layout().quelvarDir));
    expectAccess(layout().dataDir, listaDaPasta(layout().dataDir));
    EXPECT_NE(log().find(layout().quelvarDir + " foi feita para outra conta: posta de lado"),
              std::string::npos)
        << log();
    // What the agent keeps is back, and the account's; the programs keep their own list.
    EXPECT_EQ(test::slurp(agentLog), "log");
    expectAccess(agentLog, access::installFolderContentsFor(conta).files);
    expectAccess(config, access::dataFolderContentsFor(conta).files);
    for (const AgentProgram& program : layout().agentPrograms) {
        EXPECT_EQ(test::slurp(program.path), "old " + program.name);
        expectAccess(program.path, access::kProgram);
    }
    EXPECT_EQ(platform::appliedAccessList(elsewhere), std::nullopt);
    EXPECT_NE(log().find("linked.log: o arquivo tem mais de um nome"), std::string::npos) << log();
    // A file under a DLL's name stays where the old folder went, and is named.
    EXPECT_FALSE(platform::exists(planted));
    EXPECT_NE(log().find("[pastas] version.dll fica em " + layout().quelvarDir + ".anterior-"),
              std::string::npos)
        << log();

    pegada->instalacao.reset();
    ASSERT_TRUE(preparaPastasDeChunks({{"D", 1}}).has_value()) << log();
    EXPECT_EQ(identityOf(chunks), chunksBefore) << "the chunk store was moved";
    expectAccess(platform::parentDirectory(chunks), access::kDriveFolder);
    expectAccess(chunks, listaDeChunks());
    expectAccess(platform::childPath(chunks, "c1"), access::chunkFolderContentsFor(conta).files);
    expectAccess(platform::childPath(chunks, "ab"), access::chunkFolderContentsFor(conta).folders);
    expectAccess(platform::childPath(chunks, "ab/c2"), access::chunkFolderContentsFor(conta).files);
    EXPECT_EQ(test::slurp(platform::childPath(chunks, "ab/c2")), "chunk 2");
    EXPECT_FALSE(entregaPendente(chunks));
    EXPECT_FALSE(entregaPendente(layout().quelvarDir));
}

// The hand-over is noted before its first entry and ended after its last: a run that finds the
// note (the one before was cut) hands everything over again; one that finds none changes nothing.
// A folder only administrators could open (made before any account was named) gets the
// account's list in place.
TEST_F(FootprintTest, AHandOverCutShortIsDoneAgainAndAnAdministratorsFolderIsKept) {
    const auto conta = *contaDestaExecucao();
    usaContaNestaExecucao(std::nullopt);
    ASSERT_TRUE(preparaPastaCompartilhada(layout().dataDir));
    expectAccess(layout().dataDir, access::kAdminsOnlyFolderMadeHere);
    const auto made = identityOf(layout().dataDir);
    const std::string notes = platform::childPath(layout().dataDir, "agent-settings.json");
    ASSERT_TRUE(test::writeFile(notes, "{}"));

    usaContaNestaExecucao(conta);
    ASSERT_TRUE(preparaPastaCompartilhada(layout().dataDir));
    EXPECT_EQ(identityOf(layout().dataDir), made);
    expectAccess(layout().dataDir, listaDaPasta(layout().dataDir));
    EXPECT_EQ(platform::appliedAccessList(notes), std::nullopt) << "nothing was handed over";

    ASSERT_TRUE(anotaEntregaPendente(layout().dataDir));
    ASSERT_TRUE(preparaPastaCompartilhada(layout().dataDir));
    expectAccess(notes, access::dataFolderContentsFor(conta).files);
    EXPECT_FALSE(entregaPendente(layout().dataDir));
}

// A folder made here with its list is used as it stands, however often it is prepared.
TEST_F(FootprintTest, AFolderMadeHereIsKept) {
    ASSERT_TRUE(preparaPastaCompartilhada(layout().quelvarDir));
    const auto made = identityOf(layout().quelvarDir);
    ASSERT_TRUE(test::writeFile(layout().agent().path, "agent"));
    ASSERT_TRUE(preparaPastaCompartilhada(layout().quelvarDir));
    EXPECT_EQ(identityOf(layout().quelvarDir), made);
    EXPECT_EQ(test::slurp(layout().agent().path), "agent");
    EXPECT_EQ(log().find("[pastas]"), std::string::npos) << log();
}

// A folder not made by this program that a process works in (a console window: it holds the
// folder without admitting DELETE) cannot be put aside. Taken over in place, it would leave whoever
// opened it first with the rights of that handle, so the preparation stops, naming the folder, and
// leaves it as it was; the program's own folder in the same state is used as before.
TEST_F(FootprintTest, AFolderInUseThatIsNotOursStopsThePreparation) {
    ASSERT_TRUE(test::makeDirectories(layout().quelvarDir));
    ASSERT_TRUE(test::writeFile(layout().agent().path, "agent"));
    {
        const auto console = platform::HeldDirectory::open(layout().quelvarDir, Purpose::forList);
        ASSERT_TRUE(console.has_value()) << console.error().text();
        const auto before = identityOf(layout().quelvarDir);

        const auto prepared = preparaDiretorios({});
        ASSERT_FALSE(prepared.has_value());
        EXPECT_TRUE(prepared.error().text().starts_with(
            layout().quelvarDir +
            ": nao foi feita por este programa e esta em uso, entao nao pode ser trocada"))
            << prepared.error().text();
        EXPECT_EQ(identityOf(layout().quelvarDir), before);
        EXPECT_EQ(test::slurp(layout().agent().path), "agent");
        EXPECT_NE(platform::appliedAccessList(layout().quelvarDir),
                  std::optional<std::string>(listaDaPasta(layout().quelvarDir)));
    }
    // Free again, it is put aside and replaced; made by this run, it is used in place after.
    ASSERT_TRUE(preparaDiretorios({}).has_value());
    const auto console = platform::HeldDirectory::open(layout().quelvarDir, Purpose::forList);
    ASSERT_TRUE(console.has_value());
    ASSERT_TRUE(preparaDiretorios({}).has_value());
    EXPECT_EQ(test::slurp(layout().agent().path), "agent");
}

// An earlier version's install folder with its agent running from it: Windows does not rename
// the folder of a running image. The agent programs are ended, as the install ends them anyway
// before it replaces them, and the folder is replaced; any other program running from a folder
// not ours still stops the preparation, and runs on. Wine renames such a folder, so this runs on
// the native stand-in, which refuses as Windows does.
TEST_F(FootprintTest, TheAgentRunningFromAFolderNotOursIsEndedSoTheFolderIsReplaced) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine renames the folder of a running program";
#endif
    const std::string& dir = layout().quelvarDir;
    ASSERT_TRUE(test::makeDirectories(dir));
    {
        RunningCopy agent(layout().agent().path);
        const auto prepared = preparaDiretorios({});
        ASSERT_TRUE(prepared.has_value()) << prepared.error().text() << log();
        EXPECT_TRUE(agent.ended(std::chrono::seconds(5)));
    }
    expectAccess(dir, listaDaPasta(dir));
    EXPECT_TRUE(platform::exists(layout().agent().path));
    EXPECT_NE(log().find("[pastas] os programas do agente rodam de " + dir +
                         ": encerrados para que a pasta seja trocada"),
              std::string::npos)
        << log();

    std::filesystem::rename(std::filesystem::u8path(dir), std::filesystem::u8path(dir + ".gone"));
    ASSERT_TRUE(test::makeDirectories(dir));
    RunningCopy other(platform::childPath(dir, "someone-elses.exe"));
    const auto prepared = preparaDiretorios({});
    ASSERT_FALSE(prepared.has_value());
    EXPECT_TRUE(prepared.error().text().starts_with(
        dir + ": nao foi feita por este programa e esta em uso"))
        << prepared.error().text();
    EXPECT_FALSE(other.ended(std::chrono::milliseconds(0)));
}

// A process that makes the folder again each time it is put aside keeps the install from going
// on, and that is all: none of its folders is used or given the program's list, the reason says
// why, and once it stops, the next preparation brings back everything the folders put aside held.
TEST_F(FootprintTest, AFolderMadeAgainAfterEveryMoveAsideOnlyStopsThePreparation) {
    const std::string& dir = layout().quelvarDir;
    ASSERT_TRUE(test::makeDirectories(dir));
    ASSERT_TRUE(test::writeFile(platform::childPath(dir, "made-0.log"), "0"));
    int remade = 0;
    pastaPostaDeLadoHook() = [&](const std::string& aside) {
        if (aside != dir)
            return;
        ++remade;
        ASSERT_TRUE(test::makeDirectories(dir));
        ASSERT_TRUE(test::writeFile(
            platform::childPath(dir, "made-" + std::to_string(remade) + ".log"), "x"));
    };
    const auto prepared = preparaDiretorios({});
    pastaPostaDeLadoHook() = [](const std::string&) {};
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().text(),
              dir +
                  ": e feita de novo por outro processo cada vez que e posta de lado (4 "
                  "vezes); nenhuma pasta feita por outro foi usada. Encerre o programa que a "
                  "recria e tente novamente");
    EXPECT_NE(platform::appliedAccessList(dir),
              std::optional<std::string>(listaDaPasta(layout().quelvarDir)));

    ASSERT_TRUE(preparaDiretorios({}).has_value()) << log();
    expectAccess(dir, listaDaPasta(dir));
    std::vector<std::string> names = test::entriesOf(dir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"made-0.log", "made-1.log", "made-2.log",
                                               "made-3.log", "made-4.log"}));
}

// What the move-back meets at the name of a folder put aside: only the very folder the record
// names comes back, by its identity, and the record ends; whatever else stands there (a user's
// folder of that name, one put there since, a link) is left as it is, and nothing is moved from
// it or through it.
TEST_F(FootprintTest, OnlyTheRecordedAsideFolderComesBack) {
    enum class AtTheName { recordedFolder, unrecordedFolder, anotherFolder, link, nothing };
    struct Case {
        const char* what;
        AtTheName atTheName;
        bool comesBack;
    };
    const Case cases[] = {
        {"the folder a cut run put aside", AtTheName::recordedFolder, true},
        {"a user's folder of that name, in no record", AtTheName::unrecordedFolder, false},
        {"another folder put at the recorded name", AtTheName::anotherFolder, false},
        {"a link at the recorded name", AtTheName::link, false},
        {"nothing: cut before the rename", AtTheName::nothing, false},
    };
    const std::string outside = dir_.file("outside");
    ASSERT_TRUE(test::makeDirectories(platform::childPath(outside, "chunks")));
    ASSERT_TRUE(test::writeFile(platform::childPath(outside, "chunks/blob"), "x"));
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string aside =
            layout().quelvarDir + ".anterior-00000000000000" + std::to_string(10 + ++round);
        ASSERT_TRUE(preparaPastaCompartilhada(layout().quelvarDir));
        std::optional<platform::FileIdentity> recorded;
        if (c.atTheName == AtTheName::link) {
            if (!test::makeDirectoryLink(outside, aside))
                continue;  // Wine makes no directory link
            recorded = identityOf(outside);
        } else if (c.atTheName != AtTheName::nothing) {
            ASSERT_TRUE(test::makeDirectories(platform::childPath(aside, "chunks")));
            ASSERT_TRUE(test::writeFile(platform::childPath(aside, "chunks/blob"), "b"));
            recorded = identityOf(aside);
            if (c.atTheName == AtTheName::anotherFolder)
                recorded->index += 1;
        } else {
            recorded = identityOf(outside);
        }
        if (c.atTheName != AtTheName::unrecordedFolder) {
            ASSERT_TRUE(anotaPastasPostasDeLado({{.pasta = layout().quelvarDir,
                                                  .deLado = aside,
                                                  .identidade = textoDeIdentidade(*recorded)}}));
        }

        const auto prepared = preparaPastaCompartilhada(layout().quelvarDir);
        ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
        const std::string back = platform::childPath(layout().quelvarDir, "chunks/blob");
        EXPECT_EQ(platform::exists(back), c.comesBack) << log();
        EXPECT_EQ(platform::exists(aside), !c.comesBack && c.atTheName != AtTheName::nothing);
        EXPECT_EQ(test::slurp(platform::childPath(outside, "chunks/blob")), "x");
        EXPECT_EQ(pastasPostasDeLado().value_or(std::vector<PastaPostaDeLado>{1}).size(), 0u);
        (void)test::removeTree(aside);
        (void)test::removeFile(back);
    }
}

// An entry that cannot come back (something already stands at its name) stops the preparation,
// naming where it stays, and keeps the record: the next preparation, once the way is clear,
// brings it back. A chunk store is never left in two places.
TEST_F(FootprintTest, AnEntryThatCannotComeBackStopsThePreparationUntilItDoes) {
    dataFolderHeld();
    ASSERT_TRUE(preparaPastaCompartilhada(layout().quelvarDir));
    ASSERT_TRUE(test::writeFile(layout().agent().path, "new"));
    const std::string aside = layout().quelvarDir + ".anterior-0123456789abcdef";
    ASSERT_TRUE(test::makeDirectories(platform::childPath(aside, "chunks")));
    ASSERT_TRUE(test::writeFile(platform::childPath(aside, "chunks/blob"), "b"));
    ASSERT_TRUE(test::writeFile(platform::childPath(aside, "QuelvarAgent.exe"), "old"));
    ASSERT_TRUE(anotaPastasPostasDeLado({{.pasta = layout().quelvarDir,
                                          .deLado = aside,
                                          .identidade = textoDeIdentidade(*identityOf(aside))}}));

    const auto stopped = preparaPastaCompartilhada(layout().quelvarDir);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_NE(
        stopped.error().text().find("ficou em " + platform::childPath(aside, "QuelvarAgent.exe")),
        std::string::npos)
        << stopped.error().text();
    EXPECT_EQ(test::slurp(platform::childPath(layout().quelvarDir, "chunks/blob")), "b");
    EXPECT_EQ(test::slurp(layout().agent().path), "new");
    EXPECT_NE(log().find("[pastas] ficou em " + aside + ": QuelvarAgent.exe ("), std::string::npos)
        << log();

    ASSERT_TRUE(test::removeFile(layout().agent().path));
    ASSERT_TRUE(preparaPastaCompartilhada(layout().quelvarDir));
    EXPECT_EQ(test::slurp(layout().agent().path), "old");
    EXPECT_FALSE(platform::exists(aside));
    EXPECT_EQ(pastasPostasDeLado().value_or(std::vector<PastaPostaDeLado>{1}).size(), 0u);

    // The chunk store itself stuck (a store stands at its name, as an agent would make one):
    // nothing after it comes back, the programs least of all, so no agent starts on the new
    // store while the old one waits.
    const std::string second = layout().quelvarDir + ".anterior-fedcba9876543210";
    ASSERT_TRUE(test::makeDirectories(platform::childPath(second, "chunks")));
    ASSERT_TRUE(test::writeFile(platform::childPath(second, "chunks/blob2"), "b2"));
    ASSERT_TRUE(test::writeFile(platform::childPath(second, "QuelvarWatchdog.exe"), "old"));
    ASSERT_TRUE(anotaPastasPostasDeLado({{.pasta = layout().quelvarDir,
                                          .deLado = second,
                                          .identidade = textoDeIdentidade(*identityOf(second))}}));
    const auto storeStuck = preparaPastaCompartilhada(layout().quelvarDir);
    ASSERT_FALSE(storeStuck.has_value());
    EXPECT_NE(storeStuck.error().text().find(platform::childPath(second, "chunks")),
              std::string::npos)
        << storeStuck.error().text();
    EXPECT_FALSE(platform::exists(layout().watchdog().path));
    EXPECT_EQ(test::slurp(platform::childPath(second, "QuelvarWatchdog.exe")), "old");
}

TEST_F(FootprintTest, AFileWhereTheInstallDirectoryShouldBeStopsThePreparation) {
    test::CommandRecorder commands;
    ASSERT_TRUE(test::writeFile(layout().quelvarDir, "x").has_value());
    const auto prepared = preparaDiretorios({});
    ASSERT_FALSE(prepared.has_value());
    EXPECT_TRUE(prepared.error().text().starts_with(layout().quelvarDir + ": "))
        << prepared.error().text();
    EXPECT_TRUE(commands.lines().empty());
}

TEST_F(FootprintTest, AutostartAndUninstallEntry) {
    dataFolderHeld();
    // The entry's size counts the programs that stand (one is missing) and the setup copy.
    ASSERT_TRUE(preparaPastaCompartilhada(layout().quelvarDir));
    ASSERT_TRUE(test::writeFile(layout().agent().path, std::string(5000, 'a')));
    ASSERT_TRUE(test::writeFile(layout().tray().path, "t"));
    const std::size_t setupBytes = test::slurp(*platform::executablePath()).size();
    const std::string kilobytes = std::to_string((setupBytes + 5001 + 1023) / 1024);
    const platform::LocalTime today = platform::localNow();
    std::array<char, 16> date{};
    std::snprintf(date.data(), date.size(), "%04d%02d%02d", today.year, today.month, today.day);
    test::CommandRecorder commands;
    escreveAutostart();
    ASSERT_TRUE(registraUninstall().has_value());
    const std::string run = R"(reg add HKCU\Software\Microsoft\Windows\CurrentVersion\Run /v )";
    // The values stand in one place only: the machine's, which an install by SYSTEM writes,
    // loses them.
    const std::string machineRun =
        R"(reg delete HKLM\Software\Microsoft\Windows\CurrentVersion\Run /v )";
    const std::string arp =
        R"(reg add HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Quelvar /v )";
    const std::string& setup = layout().setupExe;
    EXPECT_EQ(
        commands.lines(),
        (std::vector<std::string>{
            run + "QuelvarAgent /t REG_SZ /d " + layout().agent().path + " /f",
            run + "QuelvarWatchdog /t REG_SZ /d " + layout().watchdog().path + " /f",
            run + "QuelvarTray /t REG_SZ /d " + layout().tray().path + " /f",
            machineRun + "QuelvarAgent /f /reg:64", machineRun + "QuelvarWatchdog /f /reg:64",
            machineRun + "QuelvarTray /f /reg:64",
            arp + "DisplayName /t REG_SZ /d Quelvar /f /reg:64",
            arp + "DisplayVersion /t REG_SZ /d 2.0.9 /f /reg:64",
            arp + "Publisher /t REG_SZ /d Quelvar Tecnologia /f /reg:64",
            arp + "DisplayIcon /t REG_SZ /d " + setup + " /f /reg:64",
            arp + "InstallLocation /t REG_SZ /d " + layout().quelvarDir + " /f /reg:64",
            arp + "InstallDate /t REG_SZ /d " + date.data() + " /f /reg:64",
            arp + "EstimatedSize /t REG_DWORD /d " + kilobytes + " /f /reg:64",
            arp + "URLInfoAbout /t REG_SZ /d https://site.test /f /reg:64",
            arp + "UninstallString /t REG_SZ /d \"" + setup + "\" /uninstall /f /reg:64",
            arp + "QuietUninstallString /t REG_SZ /d \"" + setup +
                "\" /uninstall /quiet /f /reg:64",
            arp + "NoModify /t REG_DWORD /d 1 /f /reg:64",
            arp + "NoRepair /t REG_DWORD /d 1 /f /reg:64",
            R"(reg delete HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelvar /f)"}));
    // The setup copy is the running program, byte for byte, placed protected.
    EXPECT_EQ(test::slurp(setup), test::slurp(*platform::executablePath()));
    expectAccess(setup, access::kProgram);
    EXPECT_FALSE(hasStagingLeftovers(layout().quelvarDir));
    EXPECT_NE(log().find("[uninstall] entrada de Adicionar/Remover criada em HKLM\\SOFTWARE"),
              std::string::npos);
}

// Started from its installed place, the program cannot replace its own running file; it gives it
// the program's list instead, in case an older setup left it open to Users.
TEST_F(FootprintTest, RunningFromTheInstalledCopyProtectsItInPlace) {
    const auto self = platform::executablePath();
    ASSERT_TRUE(self.has_value());
    const std::string before = test::slurp(*self);
    layout().setupExe = *self;
    test::CommandRecorder commands;
    ASSERT_TRUE(registraUninstall().has_value());
    EXPECT_TRUE(test::slurp(*self) == before);
#ifndef _WIN32
    // The stand-in remembers what it gave (Windows and Wine cannot tell; the call through the held
    // file is tested with the platform).
    EXPECT_EQ(platform::appliedAccessList(*self), std::optional<std::string>(access::kProgram));
#endif
    EXPECT_EQ(commands.lines().size(), 13u);  // the twelve values and the legacy entry
}

// Another setup instance runs from the installed copy (an uninstall from Add/Remove Programs, say):
// it is neither ended nor moved aside, and the copy is refused, which the install reports as its
// Add/Remove warning. The copy in place may be one an older setup left open to Users, and the
// entry would have Add/Remove Programs run it elevated: the entry goes.
TEST_F(FootprintTest, ASetupCopyInUseIsLeftAlone) {
    // The installed folder, made by the install (one not ours could not be put aside while a
    // program runs from it).
    ASSERT_TRUE(preparaPastaCompartilhada(layout().quelvarDir).has_value());
    RunningCopy other(layout().setupExe);
    const std::string before = test::slurp(layout().setupExe);
    test::CommandRecorder commands;
    const Status registered = registraUninstall();
    ASSERT_FALSE(registered.has_value());
    EXPECT_NE(registered.error().text().find(layout().setupExe + " esta em execucao (processo " +
                                             std::to_string(other.id()) + ")"),
              std::string::npos)
        << registered.error().text();
    EXPECT_FALSE(other.ended(std::chrono::milliseconds(0)));
    EXPECT_TRUE(test::slurp(layout().setupExe) == before);
    EXPECT_FALSE(hasStagingLeftovers(layout().quelvarDir))
        << testing::PrintToString(test::entriesOf(layout().quelvarDir));
    EXPECT_EQ(
        commands.lines(),
        (std::vector<std::string>{
            R"(reg delete HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Quelvar /f /reg:64)",
            R"(reg delete HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelvar /f)"}));
}

TEST_F(FootprintTest, UninstallEntryStopsAtTheFirstFailedValue) {
    test::CommandRecorder commands([](const std::string& line) -> Status {
        if (line.find("DisplayIcon") != std::string::npos)
            return fail("exit status 1");
        return {};
    });
    const Status registered = registraUninstall();
    ASSERT_FALSE(registered.has_value());
    EXPECT_EQ(registered.error().text(), "reg add DisplayIcon: exit status 1");
    EXPECT_EQ(commands.lines().size(), 4u);  // three written, the failed one, nothing after
    EXPECT_EQ(log().find("entrada de Adicionar/Remover criada"), std::string::npos);
}

TEST_F(FootprintTest, PowershellCommandQuotesItsValues) {
    EXPECT_EQ(
        powershellDownloadCommand("https://api.test/download/agent",
                                  R"(C:\Quelvar\a.exe.download)"),
        "$ProgressPreference = 'SilentlyContinue'; [Net.ServicePointManager]::SecurityProtocol = "
        "[Net.ServicePointManager]::SecurityProtocol -bor [Net.SecurityProtocolType]::Tls12; "
        "Invoke-WebRequest -Uri 'https://api.test/download/agent' -OutFile "
        "'C:\\Quelvar\\a.exe.download'");
    EXPECT_TRUE(powershellDownloadCommand("https://x/a'; calc; '", "C:\\O'Brien\\a.exe")
                    .ends_with("-Uri 'https://x/a''; calc; ''' -OutFile 'C:\\O''Brien\\a.exe'"));
}

// Downloads whose transfer and signature the test scripts per file name.
class DownloadTest : public FootprintTest {
  protected:
    void SetUp() override {
        FootprintTest::SetUp();
        dataFolderHeld();
        // Held as every mode holds it before a download.
        ASSERT_TRUE(seguraPastaDeInstalacao().has_value());
        downloadExe = [this](const std::string& url, const std::string& dest) -> Status {
            transfers.push_back(url);
            if (failTransfer == url) {
                test::writeFile(dest, "partial");
                return fail("exit status 1");
            }
            return test::writeFile(dest, "new program from " + url);
        };
        signerOf = [this](const platform::HeldFile& file) -> Result<std::string> {
            // A download is checked only once it is out of every user's reach; a file going back
            // to its place is checked through its hold, before it gets that list.
            if (file.path().find(".preparo-") != std::string::npos)
                expectAccess(file.path(), access::kProgram);
            if (test::slurp(file.path()).find(unsignedFrom.empty() ? "\x01" : unsignedFrom) !=
                std::string::npos) {
                return fail("o arquivo nao tem assinatura");
            }
            return std::string("Quelvar Test Publisher");
        };
    }

    void installOld() {
        ASSERT_TRUE(test::writeFile(layout().agent().path, "old agent"));
        ASSERT_TRUE(test::writeFile(layout().watchdog().path, "old watchdog"));
        ASSERT_TRUE(test::writeFile(layout().tray().path, "old tray"));
    }
    void expectOldSet() {
        EXPECT_EQ(test::slurp(layout().agent().path), "old agent");
        EXPECT_EQ(test::slurp(layout().watchdog().path), "old watchdog");
        EXPECT_EQ(test::slurp(layout().tray().path), "old tray");
        EXPECT_FALSE(hasStagingLeftovers(layout().quelvarDir))
            << testing::PrintToString(test::entriesOf(layout().quelvarDir));
    }

    std::vector<std::string> transfers;
    std::string failTransfer;
    std::string unsignedFrom;
    test::ScopedOverride<DownloadExeFn> downloadSlot_{downloadExe};
    test::ScopedOverride<SignerOfFn> signerSlot_{signerOf};
};

TEST_F(DownloadTest, AllThreeArriveInOrderAndArePlacedProtected) {
    installOld();
    // A user's file under the name the transfers once used is neither used nor placed.
    const std::string planted = layout().agent().path + ".download";
    ASSERT_TRUE(test::writeFile(planted, "planted"));
    const DownloadOutcome outcome = baixaBinarios();
    EXPECT_EQ(outcome.failedName, "");
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(transfers, (std::vector<std::string>{"https://api.test/download/agent",
                                                   "https://api.test/download/watchdog",
                                                   "https://api.test/download/tray"}));
    for (const binarioRemoto& row : binariosDoAgente()) {
        EXPECT_EQ(test::slurp(row.Destino), "new program from " + row.URL);
        expectAccess(row.Destino, access::kProgram);
    }
    EXPECT_EQ(test::slurp(planted), "planted");
    ASSERT_TRUE(test::removeFile(planted));
    EXPECT_FALSE(hasStagingLeftovers(layout().quelvarDir));
    expectAccess(layout().quelvarDir, listaDaPasta(layout().quelvarDir));
    const std::string text = log();
    EXPECT_LT(text.find("[download] OK QuelvarAgent.exe"),
              text.find("[download] OK QuelvarWatchdog.exe"));
    EXPECT_LT(text.find("[download] OK QuelvarWatchdog.exe"),
              text.find("[download] OK QuelvarTray.exe"));
}

// Whichever row fails, by transfer or by signature, the installed set stays as it was: all
// three old programs, byte for byte, and nothing staged left behind.
TEST_F(DownloadTest, AFailedRowKeepsTheWholeInstalledSet) {
    struct Case {
        const char* failTransfer;
        const char* unsignedFrom;
        const char* name;
        const char* error;
        std::size_t transfers;
    };
    const Case cases[] = {
        {"https://api.test/download/agent", "", "QuelvarAgent.exe", "exit status 1", 1},
        {"https://api.test/download/watchdog", "", "QuelvarWatchdog.exe", "exit status 1", 2},
        {"", "download/tray", "QuelvarTray.exe", "o arquivo nao tem assinatura", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installOld();
        transfers.clear();
        failTransfer = c.failTransfer;
        unsignedFrom = c.unsignedFrom;
        const DownloadOutcome outcome = baixaBinarios();
        EXPECT_EQ(outcome.failedName, c.name);
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->text(), c.error);
        EXPECT_EQ(transfers.size(), c.transfers);  // later rows are not attempted
        expectOldSet();
    }
    const std::string text = log();
    EXPECT_NE(text.find("[download] FALHOU QuelvarWatchdog.exe "
                        "(https://api.test/download/watchdog): exit status 1"),
              std::string::npos)
        << text;
    // Nothing was placed, so no row is logged as done.
    EXPECT_EQ(text.find("[download] OK"), std::string::npos) << text;
}

TEST_F(DownloadTest, AForeignSignerIsNamed) {
    signerOf = [](const platform::HeldFile&) -> Result<std::string> {
        return std::string("Someone Else");
    };
    const DownloadOutcome outcome = baixaBinarios();
    EXPECT_EQ(outcome.failedName, "QuelvarAgent.exe");
    EXPECT_NE(outcome.error->text().find("\"Someone Else\""), std::string::npos)
        << outcome.error->text();
    EXPECT_FALSE(platform::exists(layout().agent().path));
}

// The third program cannot take its place (a folder stands there): the two already replaced go
// back, and the new ones do not stay anywhere. What goes back is protected again only when it
// proves to be the publisher's: a user's file at a program's name goes back as it was.
TEST_F(DownloadTest, APartialReplacementIsPutBack) {
    const std::string watchdog = layout().watchdog().path;
    ASSERT_TRUE(test::writeFile(layout().agent().path, "old agent"));
    ASSERT_TRUE(test::writeFile(watchdog, "a user's planted watchdog"));
    unsignedFrom = "planted";
    ASSERT_TRUE(test::makeDirectories(platform::childPath(layout().tray().path, "in-the-way")));
    const DownloadOutcome outcome = baixaBinarios();
    EXPECT_EQ(outcome.failedName, "QuelvarTray.exe");
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(test::slurp(layout().agent().path), "old agent");
    EXPECT_EQ(test::slurp(watchdog), "a user's planted watchdog");
    expectAccess(layout().agent().path, access::kProgram);
    EXPECT_NE(platform::appliedAccessList(watchdog), std::optional<std::string>(access::kProgram));
    EXPECT_NE(log().find("[colocacao] " + watchdog +
                         " devolvido como estava, sem a protecao de programa: o arquivo nao tem "
                         "assinatura"),
              std::string::npos)
        << log();
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(layout().tray().path)));
    EXPECT_FALSE(hasStagingLeftovers(layout().quelvarDir))
        << testing::PrintToString(test::entriesOf(layout().quelvarDir));
    EXPECT_NE(log().find("[download] FALHOU QuelvarTray.exe (https://api.test/download/tray): "),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("[download] OK"), std::string::npos) << log();
}

// A program still running from its place (the watchdog may have started the agent again after
// it was stopped) is ended before anything is moved aside: it never runs on from the staging
// folder beside the new one.
TEST_F(DownloadTest, AProgramStillRunningFromItsPlaceIsEndedFirst) {
    installOld();
    RunningCopy agent(layout().agent().path);
    const DownloadOutcome outcome = baixaBinarios();
    EXPECT_FALSE(outcome.error.has_value()) << outcome.error->text();
    EXPECT_TRUE(agent.ended(std::chrono::seconds(5))) << "the old agent still runs";
    EXPECT_EQ(test::slurp(layout().agent().path),
              "new program from https://api.test/download/agent");
    EXPECT_FALSE(hasStagingLeftovers(layout().quelvarDir))
        << testing::PrintToString(test::entriesOf(layout().quelvarDir));
    const std::string text = log();
    EXPECT_NE(text.find("[colocacao] " + layout().agent().path + " ainda em execucao (processo " +
                        std::to_string(agent.id()) + "): encerrando"),
              std::string::npos)
        << text;
    EXPECT_LT(text.find("[colocacao]"), text.find("[download] OK QuelvarAgent.exe")) << text;
}

// A folder that cannot be made is the folders' failure: nothing is transferred, no row is blamed
// and no transfer line is logged.
TEST_F(DownloadTest, AStagingFolderThatCannotBeMadeBlamesTheFolders) {
    test::removeTree(layout().quelvarDir);
    ASSERT_TRUE(test::writeFile(layout().quelvarDir, "in the way").has_value());
    const DownloadOutcome outcome = baixaBinarios();
    EXPECT_TRUE(outcome.foldersFailed);
    EXPECT_EQ(outcome.failedName, "");
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->text().starts_with(layout().quelvarDir)) << outcome.error->text();
    EXPECT_TRUE(transfers.empty());
    EXPECT_EQ(log().find("[download]"), std::string::npos) << log();
}

// The update's download on a machine where no agent program is installed: it fails like a
// transfer into a missing installation, and places nothing.
TEST_F(DownloadTest, AnUpdateWithoutAnInstalledAgentPlacesNothing) {
    const DownloadOutcome outcome = atualizaBinarios();
    EXPECT_EQ(outcome.failedName, "QuelvarAgent.exe");
    EXPECT_FALSE(outcome.foldersFailed);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->text(),
              "nao ha instalacao nesta maquina: " + layout().agent().path + " nao existe");
    EXPECT_TRUE(transfers.empty());
    EXPECT_TRUE(test::entriesOf(layout().quelvarDir).empty())
        << testing::PrintToString(test::entriesOf(layout().quelvarDir));
    EXPECT_NE(log().find("[download] FALHOU QuelvarAgent.exe (https://api.test/download/agent): "
                         "nao ha instalacao"),
              std::string::npos)
        << log();

    installOld();
    EXPECT_FALSE(atualizaBinarios().error.has_value());
    EXPECT_EQ(test::slurp(layout().tray().path), "new program from https://api.test/download/tray");
}

TEST_F(DownloadTest, StopAndDownloadStopsLeftoversFirst) {
    test::CommandRecorder commands;
    pararEBaixar();
    EXPECT_EQ(commands.kills(), 1);
    EXPECT_LT(log().find("[install] parando residuos ANTES do download"),
              log().find("[download] OK"));
}

}  // namespace
}  // namespace quelvar
