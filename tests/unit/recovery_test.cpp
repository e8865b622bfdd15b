// What the next run trusts in the records a cut-off run left: only what it can check.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <vector>

#include "base/json_writer.hpp"
#include "platform/files.hpp"
#include "platform/placement.hpp"
#ifndef _WIN32
#include <fcntl.h>

#include "platform/linux/explorer_hooks.hpp"
#include "platform/linux/unique_fd.hpp"
#endif
#include "setup/flows/operation_gate.hpp"
#include "setup/footprint/held_footprint.hpp"
#include "setup/footprint/operation_record.hpp"
#include "support/disk.hpp"
#include "support/pipeline_fixture.hpp"
#include "support/placement_checks.hpp"

namespace quelvar {
namespace {

class RecoveryTest : public test::PipelineTest {
  public:
    // The agent program moved aside into a staging folder, as a placement cut off between its
    // renames leaves it, and the record of that placement.
    std::string cutOffPlacement(const std::string& folderName) {
        const std::string folder = layout().quelvarDir + test::separator() + folderName;
        EXPECT_TRUE(test::makeDirectories(folder));
        EXPECT_TRUE(
            test::writeFile(folder + test::separator() + "anterior-QuelvarAgent.exe", "old agent"));
        const auto held =
            platform::HeldDirectory::open(folder, platform::HeldDirectory::Purpose::forList);
        EXPECT_TRUE(held.has_value());
        EXPECT_TRUE(
            anotaPreparo({.nome = folderName, .indice = std::to_string(held->identity()->index)}));
        EXPECT_TRUE(anotaColocacao({.sessao = "outra",
                                    .fase = RegistroDeColocacao::kColocacao,
                                    .preparo = folderName,
                                    .identidade = textoDeIdentidade(*held->identity()),
                                    .nomes = {"QuelvarAgent.exe"}}));
        return folder;
    }
    void startAgain() { ASSERT_TRUE(tomaTravaDaMaquina().has_value()); }
};

TEST_F(RecoveryTest, AProgramMovedAsideComesBackFromTheRecordedFolder) {
    cutOffPlacement(".preparo-0123456789abcdef");
    startAgain();
    EXPECT_EQ(test::slurp(layout().agent().path), "old agent");
    EXPECT_FALSE(test::hasStagingLeftovers(layout().quelvarDir));
    EXPECT_FALSE(colocacaoPendente().value());
}

#ifndef _WIN32
// The recorded staging folder cannot be opened for a while (a sharing violation, an I/O error):
// that proves nothing, so it is not taken for a stranger's. The record and the folder, which
// holds the only copy of the agent that stood in place, stay, and no change is made over them;
// once the folder opens again, the agent comes back.
TEST_F(RecoveryTest, AStagingFolderThatCannotBeCheckedKeepsItsRecordAndItsPrograms) {
    const std::string folder = cutOffPlacement(".preparo-0123456789abcdef");
    platform::native::explorer::failOpensOf(".preparo-0123456789abcdef", EIO);
    const auto refused = tomaTravaDaMaquina();
    platform::native::explorer::failOpensOf({}, 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().recuperacaoPendente);
    EXPECT_TRUE(colocacaoPendente().value().has_value());
    EXPECT_EQ(test::slurp(folder + test::separator() + "anterior-QuelvarAgent.exe"), "old agent");
    EXPECT_NE(log().find("[recuperacao] FALHOU ao conferir"), std::string::npos) << log();

    startAgain();
    EXPECT_EQ(test::slurp(layout().agent().path), "old agent");
    EXPECT_FALSE(colocacaoPendente().value());
}
#endif

// A placement that had placed every program, whose record then could not be removed: the next
// run finds it concluded, gives nothing back and only sweeps the folder; the new set stays.
TEST_F(RecoveryTest, AConcludedPlacementIsNeverRolledBack) {
    const std::string folder = cutOffPlacement(".preparo-0123456789abcdef");
    ASSERT_TRUE(test::writeFile(layout().agent().path, "new agent"));
    auto record = colocacaoPendente().value();
    ASSERT_TRUE(record);
    record->fase = RegistroDeColocacao::kConcluida;
    ASSERT_TRUE(anotaColocacao(*record));
    startAgain();
    EXPECT_EQ(test::slurp(layout().agent().path), "new agent");
    EXPECT_FALSE(colocacaoPendente().value());
    EXPECT_FALSE(platform::exists(folder));
}

// A folder that is not the one the record names (another put under its name, a name of another
// shape, a program the layout does not know) gives nothing back: everything in the install
// folder may have been prepared by a user, and what comes back from it runs as the agent.
TEST_F(RecoveryTest, NothingComesBackFromAFolderTheRecordDoesNotProve) {
    const std::string folder = cutOffPlacement(".preparo-0123456789abcdef");
    // Another folder put under the same name, with the same content (made while the first one
    // still exists: a file system may give a new folder the number of one just deleted).
    const std::string other = layout().quelvarDir + test::separator() + "other";
    ASSERT_TRUE(test::makeDirectories(other));
    ASSERT_TRUE(
        test::writeFile(other + test::separator() + "anterior-QuelvarAgent.exe", "planted"));
    test::removeTree(folder);
    std::filesystem::rename(std::filesystem::u8path(other), std::filesystem::u8path(folder));
    startAgain();
    EXPECT_FALSE(platform::exists(layout().agent().path));
    // Not the folder the record names: not swept either, and named.
    EXPECT_EQ(test::slurp(folder + test::separator() + "anterior-QuelvarAgent.exe"), "planted");
    EXPECT_NE(log().find(folder + " nao e a area de preparo registrada"), std::string::npos)
        << log();

    for (const RegistroDeColocacao& record : {RegistroDeColocacao{.sessao = "outra",
                                             .fase = RegistroDeColocacao::kColocacao,
                                             .preparo = "..",
                                             .identidade = {},
                                             .nomes = {"QuelvarAgent.exe"}},
                                              RegistroDeColocacao{.sessao = "outra",
                                              .fase = RegistroDeColocacao::kColocacao,
                                              .preparo = ".preparo-0123456789abcdef",
                                              .identidade = {},
                                              .nomes = {"..\\..\\Windows\\evil.exe", "../evil"}}}) {
        cutOffPlacement(".preparo-0123456789abcdef");
        ASSERT_TRUE(anotaColocacao(record));
        startAgain();
        EXPECT_FALSE(platform::exists(layout().agent().path));
        EXPECT_FALSE(colocacaoPendente().value());
    }
}

// Temporary configuration files and staging folders that no run holds any more go; whatever else
// is there stays.
// The sweep takes a staging folder only when the record of those this program made names it and,
// once noted, its index is the folder's: users may make anything in the install folder, under
// any name.
TEST_F(RecoveryTest, LeftoversGoAndNothingElse) {
    enum class Stands { folder, link, file };
    struct Case {
        const char* name;
        Stands stands;
        bool recorded;
        bool sameIndex;
        bool swept;
    };
    const Case cases[] = {
        {".preparo-fedcba9876543210", Stands::folder, true, true, true},     // a cut run's
        {".preparo-00112233445566aa", Stands::folder, true, false, true},    // cut before its index
        {".preparo-0011223344556677", Stands::folder, false, false, false},  // a user's
        {".preparo-8899aabbccddeeff", Stands::folder, true, false, false},   // another put there
        {".preparo-aaaaaaaaaaaaaaaa", Stands::link, true, false, false},
        {".preparo-bbbbbbbbbbbbbbbb", Stands::file, true, false, false},
        {".preparo-mine", Stands::folder, false, false, false},
    };
    const std::string outside = dir_.file("outside");
    ASSERT_TRUE(test::makeDirectories(outside));
    ASSERT_TRUE(test::writeFile(outside + test::separator() + "keep", "k"));
    // The install folder is the program's own: what the sweep meets there is the question.
    ASSERT_TRUE(seguraPastaDeInstalacao().has_value());
    for (const Case& c : cases) {
        const std::string path = layout().quelvarDir + test::separator() + c.name;
        std::string index;
        if (c.stands == Stands::folder) {
            ASSERT_TRUE(test::makeDirectories(path + test::separator() + "inside"));
            const auto held =
                platform::HeldDirectory::open(path, platform::HeldDirectory::Purpose::forList);
            index = std::to_string(held->identity()->index + (c.sameIndex ? 0 : 1));
        } else if (c.stands == Stands::file) {
            ASSERT_TRUE(test::writeFile(path, "x"));
        } else if (!test::makeDirectoryLink(outside, path)) {
            continue;  // no directory link here (Wine)
        }
        if (c.recorded) {
            const bool noted = std::string_view(c.name) == ".preparo-00112233445566aa";
            ASSERT_TRUE(anotaPreparo({.nome = c.name, .indice = noted ? "" : index}));
        }
    }
    ASSERT_TRUE(test::makeDirectories(layout().dataDir));
    ASSERT_TRUE(test::writeFile(configPath() + ".tmp-4f2a9c", "{"));
    ASSERT_TRUE(test::writeFile(layout().dataDir + "/notes.txt", "mine"));
    startAgain();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = layout().quelvarDir + test::separator() + c.name;
        if (c.stands == Stands::link && platform::entryTypeAt(path) == platform::EntryType::missing)
            continue;
        EXPECT_EQ(platform::exists(path), !c.swept) << log();
    }
    EXPECT_EQ(test::slurp(outside + test::separator() + "keep"), "k");
    EXPECT_EQ(test::entriesOf(layout().dataDir).size(), 2u);  // the notes and the log
    EXPECT_TRUE(platform::exists(layout().dataDir + "/notes.txt"));
    EXPECT_NE(log().find("[recuperacao] sobra removida"), std::string::npos);
    EXPECT_NE(log().find("nao foi feita por este programa: fica como esta"), std::string::npos);
    // The record keeps no name whose folder went.
    const auto known = preparosConhecidos();
    ASSERT_TRUE(known.has_value());
    for (const PreparoConhecido& preparo : *known)
        EXPECT_NE(preparo.nome, ".preparo-fedcba9876543210");
}

// The configuration a re-install replaces comes back byte for byte, whatever a user put in the
// file: a NUL or text that is not UTF-8 neither stops the install nor changes on the way.
TEST_F(RecoveryTest, AReplacedConfigurationIsKeptByteForByte) {
    const std::string odd = std::string("{\"host_id\":\"h\"}\0\xff\xfe tail", 23);
    ASSERT_TRUE(guardaConfiguracaoAnterior(odd));
    const auto kept = configuracaoAnterior();
    ASSERT_TRUE(kept.has_value()) << kept.error().text();
    EXPECT_EQ(kept->value_or(""), odd);
    ASSERT_TRUE(descartaConfiguracaoAnterior());
    EXPECT_FALSE(configuracaoAnterior().value());
}

// An install cut off before its pieces were in place takes away only the programs it added:
// one that stood before it (a tray left by hand, or by an install that got no further) stays,
// and so does the rest when the record is an earlier release's, which named the agent alone.
TEST_F(RecoveryTest, TheUndoOfAnInstallRemovesOnlyTheProgramsItAdded) {
    ASSERT_TRUE(seguraPastaDeInstalacao().has_value());
    for (const bool oneByOne : {true, false}) {
        SCOPED_TRACE(oneByOne);
        for (const AgentProgram& program : layout().agentPrograms)
            ASSERT_TRUE(test::writeFile(program.path, "placed"));
        RegistroDeOperacao cut = novaOperacao(RegistroDeOperacao::kInstalacao);
        cut.sessao = "anterior";
        cut.processo = {};  // a run that has ended
        cut.antes.programasUmAUm = oneByOne;
        cut.antes.programasQueEstavam = {layout().tray().image()};
        ASSERT_TRUE(anotaOperacao(cut));
        startAgain();
        EXPECT_FALSE(operacaoPendente().value());
        EXPECT_FALSE(platform::exists(layout().agent().path));
        EXPECT_FALSE(platform::exists(layout().watchdog().path));
        EXPECT_EQ(platform::exists(layout().tray().path), oneByOne) << log();
    }
}

#ifndef _WIN32
// The undo's removals reach the disk before the record that would make them again goes: a power
// cut that kept the record's end and lost the removal of config.json would leave a configuration
// taken for an installation, with no program beside it. Read from the stand-in's journal: each
// folder the undo removed from is flushed after its last removal and before the record ends.
TEST_F(RecoveryTest, TheUndoOfAnInstallFlushesItsRemovalsBeforeItsRecordEnds) {
    ASSERT_TRUE(seguraPastaDeInstalacao().has_value());
    ASSERT_TRUE(seguraPastaDeDados().has_value());
    for (const AgentProgram& program : layout().agentPrograms)
        ASSERT_TRUE(test::writeFile(program.path, "placed"));
    ASSERT_TRUE(test::writeFile(configPath(), R"({"host_id":"h-1"})"));
    RegistroDeOperacao cut = novaOperacao(RegistroDeOperacao::kInstalacao);
    cut.sessao = "anterior";
    cut.processo = {};
    cut.antes.programasUmAUm = true;
    ASSERT_TRUE(anotaOperacao(cut));
    const std::string journal = file("journal");
    {
        const platform::native::UniqueFd fd(
            ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
        platform::native::explorer::journalTo(fd.get());
        startAgain();
        platform::native::explorer::journalTo(-1);
    }
    ASSERT_FALSE(operacaoPendente().value()) << log();
    std::vector<std::string> calls;
    std::istringstream lines(test::slurp(journal));
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    const auto last = [&](const std::string& text) {
        std::ptrdiff_t at = -1;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].find(text) != std::string::npos)
                at = static_cast<std::ptrdiff_t>(i);
        }
        return at;
    };
    const std::ptrdiff_t recordEnds =
        last("registry-delete\t" + layout().machineStateKey + "\\Operacao");
    ASSERT_GE(recordEnds, 0) << test::slurp(journal);
    for (const std::string& folder : {layout().quelvarDir, layout().dataDir}) {
        SCOPED_TRACE(folder);
        const std::ptrdiff_t removed = last("remove-file\t" + folder + "/");
        const std::ptrdiff_t flushed = last("flush-file\t" + folder + "\t");
        ASSERT_GE(removed, 0) << test::slurp(journal);
        EXPECT_GT(flushed, removed) << test::slurp(journal);
        EXPECT_LT(flushed, recordEnds) << test::slurp(journal);
    }
}
#endif

// An undo puts back only a start place the record names in a shape this program writes: a record
// of an earlier release names none, and neither does one with a kind it does not note, a user
// that is not a SID, or a logon without its user. The autostart is left as the cut-off re-install
// left it, as it was before the place was recorded.
TEST_F(RecoveryTest, ARecordThatNamesNoEarlierStartPlaceLeavesTheAutostartAsItIs) {
    struct Case {
        const char* antes;
        const char* inicioLido;  // what the record is read as naming
    };
    const Case cases[] = {
        {"programas", ""},
        {"programas,inicio:servico,usuario-do-inicio:S-1-5-21-1-2-3-1001", ""},
        {"programas,inicio:logon,usuario-do-inicio:S-1-5-21 & del x", ""},
        {"programas,inicio:logon,usuario-do-inicio:S-1-5-21-1-2-3-1001,usuario-do-inicio:../x", ""},
        {"programas,inicio:logon", ""},
        {"programas,inicio:logon,usuario-do-inicio:S-1-5-21-1-2-3-1001", "logon"},
    };
    ASSERT_TRUE(seguraPastaDeInstalacao().has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.antes);
        for (const AgentProgram& program : layout().agentPrograms)
            ASSERT_TRUE(test::writeFile(program.path, "placed"));
        // The notes as a re-install for the machine left them, over an installation at a
        // user's logon.
        ASSERT_TRUE(anotaInicioDosAgentes(kInicioPelaTarefa));
        ASSERT_TRUE(esqueceUsuarioDoAutostart());
        ASSERT_TRUE(platform::writeMachineValue(
            layout().machineStateKey, "Operacao",
            json::writeCompact(json::Value(json::Object()
                                               .add("operacao", "instalacao")
                                               .add("sessao", "anterior")
                                               .add("processo", "")
                                               .add("host_id", "h-1")
                                               .add("fase", "em-curso")
                                               .add("antes", c.antes)))));
        const auto read = operacaoPendente();
        ASSERT_TRUE(read.has_value() && read->has_value());
        EXPECT_EQ((*read)->antes.inicio, c.inicioLido);
        EXPECT_TRUE((*read)->antes.programas);
        if (*c.inicioLido != '\0')
            continue;  // a place: the cut-off tests show it put back
        commands.clear();
        startAgain();
        EXPECT_FALSE(operacaoPendente().value());
        for (const std::string& line : commands.lines())
            EXPECT_FALSE(line.starts_with("reg ")) << line;
        EXPECT_EQ(inicioDosAgentes().value_or(std::nullopt),
                  std::optional<std::string>(kInicioPelaTarefa));
        EXPECT_EQ(usuarioDoAutostart().value_or("?"), std::nullopt);
        EXPECT_EQ(log().find("[recuperacao] o inicio dos agentes voltou"), std::string::npos);
    }
}

}  // namespace
}  // namespace quelvar
