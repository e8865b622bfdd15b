// What the next run trusts in the records a cut-off run left: only what it can check.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.hpp"
#include "setup/flows/operation_gate.hpp"
#include "setup/footprint/operation_record.hpp"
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
        EXPECT_TRUE(platform::createDirectories(folder));
        EXPECT_TRUE(platform::writeFileAtomically(
            folder + test::separator() + "anterior-QuelvarAgent.exe", "old agent"));
        const auto held =
            platform::HeldDirectory::open(folder, platform::HeldDirectory::Purpose::forList);
        EXPECT_TRUE(held.has_value());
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

// A folder that is not the one the record names (another put under its name, a name of another
// shape, a program the layout does not know) gives nothing back: everything in the install
// folder may have been prepared by a user, and what comes back from it runs as the agent.
TEST_F(RecoveryTest, NothingComesBackFromAFolderTheRecordDoesNotProve) {
    const std::string folder = cutOffPlacement(".preparo-0123456789abcdef");
    // Another folder put under the same name, with the same content (made while the first one
    // still exists: a file system may give a new folder the number of one just deleted).
    const std::string other = layout().quelvarDir + test::separator() + "other";
    ASSERT_TRUE(platform::createDirectories(other));
    ASSERT_TRUE(platform::writeFileAtomically(
        other + test::separator() + "anterior-QuelvarAgent.exe", "planted"));
    platform::removeTree(folder);
    std::filesystem::rename(std::filesystem::u8path(other), std::filesystem::u8path(folder));
    startAgain();
    EXPECT_FALSE(platform::exists(layout().agent().path));
    EXPECT_FALSE(test::hasStagingLeftovers(layout().quelvarDir));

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
TEST_F(RecoveryTest, LeftoversGoAndNothingElse) {
    ASSERT_TRUE(platform::createDirectories(layout().quelvarDir + "/.preparo-fedcba9876543210"));
    ASSERT_TRUE(platform::createDirectories(layout().quelvarDir + "/.preparo-mine"));
    ASSERT_TRUE(platform::createDirectories(layout().dataDir));
    ASSERT_TRUE(platform::writeFileAtomically(configPath() + ".tmp-4f2a9c", "{"));
    ASSERT_TRUE(platform::writeFileAtomically(layout().dataDir + "/notes.txt", "mine"));
    startAgain();
    EXPECT_EQ(test::entriesOf(layout().quelvarDir), std::vector<std::string>{".preparo-mine"});
    EXPECT_EQ(test::entriesOf(layout().dataDir).size(), 2u);  // the notes and the log
    EXPECT_TRUE(platform::exists(layout().dataDir + "/notes.txt"));
    EXPECT_NE(log().find("[recuperacao] sobra removida"), std::string::npos);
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

}  // namespace
}  // namespace quelvar
