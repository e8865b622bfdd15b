// The unattended install's inputs: the command line, the answer file, and who may reach the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/account.hpp"
#include "setup/unattended/answer_file.hpp"
#include "setup/unattended/answer_file_access.hpp"
#include "setup/unattended/command_line.hpp"

namespace quelvar {
namespace {

// One command line and what the parser must make of it. log defaults to empty, so the rows without
// a log path can leave it out.
struct CommandLineCase {
    std::vector<std::string> args;
    Modo modo;
    std::string arquivo;
    std::string log = "";
};

TEST(UnattendedCommandLine, TellsTheModesApart) {
    // The rows also fix which flag wins. Uninstall beats both install and help, help beats
    // install, and install beats update. Flags match in any case after /, - or --, and the answer
    // path loses its outer spaces (" a b.json " becomes "a b.json"). A flag standing where a value
    // belongs is not taken as that value: /log /update is refused instead of logging to a file
    // named /update. A missing /log value refuses even an uninstall.
    const CommandLineCase cases[] = {
        {{}, Modo::kAssistente, ""},
        {{"x", "--install-ish"}, Modo::kAssistente, ""},
        {{"/install", "/answers", R"(C:\dep\a.json)"},
         Modo::kInstalacaoSemAssistente,
         R"(C:\dep\a.json)"},
        {{"--ANSWERS", " a b.json ", "-Install"}, Modo::kInstalacaoSemAssistente, "a b.json"},
        {{"/install"}, Modo::kInvalido, ""},
        {{"/install", "/answers"}, Modo::kInvalido, ""},
        {{"/install", "/answers", "/quiet"}, Modo::kInvalido, ""},
        {{"/?"}, Modo::kAjuda, ""},
        {{"/install", "--help"}, Modo::kAjuda, ""},
        {{"/uninstall"}, Modo::kDesinstalacao, ""},
        {{"/U", "/install", "/answers", "a.json"}, Modo::kDesinstalacao, ""},
        {{"/uninstall", "/QUIET"}, Modo::kDesinstalacaoSilenciosa, ""},
        {{"-silent", "--uninstall"}, Modo::kDesinstalacaoSilenciosa, ""},
        {{"/uninstall", "/?"}, Modo::kDesinstalacao, ""},
        {{"/uninstall", "/S"}, Modo::kDesinstalacaoSilenciosa, ""},
        {{"/update"}, Modo::kAtualizacaoSemAssistente, ""},
        {{"-REPAIR"}, Modo::kReparoSemAssistente, ""},
        {{"/install", "/update", "/answers", "a.json"}, Modo::kInstalacaoSemAssistente, "a.json"},
        // Silence alone, from a tool or a habit: refused at once, never a wizard nobody sees.
        {{"/S"}, Modo::kInvalido, ""},
        {{"/quiet"}, Modo::kInvalido, ""},
        {{"/qn", "/norestart"}, Modo::kInvalido, ""},
        {{"--verysilent"}, Modo::kInvalido, ""},
        {{"/answers", "a.json"}, Modo::kInvalido, ""},
        {{"/log", "x.log", "/S"}, Modo::kInvalido, "", "x.log"},  // the refusal goes there too
        {{"/log"}, Modo::kInvalido, ""},
        {{"/log", "/update"}, Modo::kInvalido, ""},
        // Every mode copies its lines where /log says, the uninstall's too.
        {{"/repair", "/LOG", R"(C:\logs\q.log)"},
         Modo::kReparoSemAssistente,
         "",
         R"(C:\logs\q.log)"},
        {{"/uninstall", "/quiet", "/log", "u.log"}, Modo::kDesinstalacaoSilenciosa, "", "u.log"},
        {{"/log", "u.log", "/u"}, Modo::kDesinstalacao, "", "u.log"},
        {{"/uninstall", "/quiet", "/log"}, Modo::kInvalido, ""},
    };
    for (const CommandLineCase& c : cases) {
        std::string shown;
        // Brackets keep the arguments apart in a failure message, where spaces inside one would
        // otherwise be lost from sight.
        for (const std::string& a : c.args)
            shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const LinhaDeComando pedido = leLinhaDeComando(c.args);
        EXPECT_EQ(pedido.modo, c.modo);
        EXPECT_EQ(pedido.arquivoDeRespostas, c.arquivo);
        EXPECT_EQ(pedido.arquivoDeLog, c.log);
        // A problem text is present exactly when the line is refused, so callers can count on
        // having something to report.
        EXPECT_EQ(pedido.problema.empty(), c.modo != Modo::kInvalido);
        // A refusal shows no box: every refused line asked for a run without a person.
        if (c.modo == Modo::kInvalido || c.modo == Modo::kAssistente) {
            // semPessoa is compared for these two modes alone: true for a refusal, false for the
            // wizard. The other modes may hold either value as far as this test goes.
            EXPECT_EQ(pedido.semPessoa, c.modo == Modo::kInvalido);
        }
    }
}

TEST(AnswerFile, ReadsTheAnswersAndLeavesDefaultsToTheInstall) {
    const auto full = leRespostas(R"({"email": "ana@example.com", "password": " s3 nha ",
        "machine_name": "ESCRITORIO-01", "mode": "dedicado",
        "drives": [{"letter": "C", "bytes": 50000000000}, {"letter": "d", "bytes": 1}]})");
    // Stops the test on a refusal, since the lines below dereference the result, and prints the
    // reason.
    ASSERT_TRUE(full.has_value()) << full.error().text();
    EXPECT_EQ(full->Email, "ana@example.com");
    EXPECT_EQ(full->Password, " s3 nha ");  // as typed: a password is never trimmed
    EXPECT_EQ(full->MachineName, "ESCRITORIO-01");
    EXPECT_EQ(full->Mode, "dedicado");
    // The mode is the service's word, as on the page: a new one passes through.
    const auto novo = leRespostas(R"({"email": "a@b", "password": "p", "mode": "arquivo-frio"})");
    ASSERT_TRUE(novo) << novo.error().text();
    EXPECT_EQ(novo->Mode, "arquivo-frio");
    // Letters keep the case they were written in ("d" stays "d"), and 50000000000 does not fit in
    // 32 bits, so a narrower byte count would fail here.
    EXPECT_EQ(full->DriveConfigs, (std::vector<DriveConfig>{{"C", 50000000000}, {"d", 1}}));

    // Line breaks around the object are accepted, and members left out come back empty instead of
    // being filled with a default here.
    const auto least = leRespostas("\n{\"email\":\"a@b\",\"password\":\"p\"}\r\n");
    ASSERT_TRUE(least.has_value()) << least.error().text();
    EXPECT_TRUE(least->MachineName.empty());
    EXPECT_TRUE(least->Mode.empty());
    EXPECT_TRUE(least->DriveConfigs.empty());
}

// A refused text and a fragment that its error message has to contain, so the rest of the wording
// can change freely.
struct BadAnswers {
    const char* text;
    const char* names;  // what the message must say
};

TEST(AnswerFile, RefusesWhatItCannotUseNamingTheMemberAndNeverTheSecret) {
    const std::string ok = R"("email": "a@b", "password": "SEGREDO-42")";
    // Member names are case-sensitive: "Password" is reported as unknown, not as a missing
    // "password". Anything after the closing brace makes the whole text invalid. Drive errors
    // carry a zero-based index, so with a good C and a D of 0 bytes the message names "drives"[1].
    // Sizes must be whole numbers above zero, and "50" in quotes is no number.
    const BadAnswers cases[] = {
        {"", "JSON valido"},
        {R"({"email": "a@b", "password": "SEGREDO-42)", "JSON valido"},
        {R"({"email": "a@b", "password": "SEGREDO-42"} {"x":1})", "JSON valido"},
        {R"(["SEGREDO-42"])", "objeto JSON"},
        {R"({"password": "SEGREDO-42"})", "\"email\""},
        {R"({"email": "a@b"})", "\"password\""},
        {R"({"email": "a@b", "password": ""})", "\"password\""},
        {R"({"email": "a@b", "password": 42})", "\"password\" deve ser um texto"},
        {R"({"email": "a@b", "Password": "SEGREDO-42"})", "membro desconhecido \"Password\""},
        {R"({"email": "a@b", "password": "SEGREDO-42", "drive": "D"})",
         "membro desconhecido \"drive\""},
        {R"({"email": "a@b", "password": "SEGREDO-42", "mode": ["flex"]})", "\"mode\""},
        {R"({"email": "a@b", "password": "SEGREDO-42", "drives": "D"})", "\"drives\""},
        {R"({"email": "a@b", "password": "SEGREDO-42", "drives": []})", "\"drives\""},
        {R"({"email": "a@b", "password": "SEGREDO-42", "drives": [{"letter": "DD", "bytes": 1}]})",
         "\"drives\"[0].\"letter\""},
        {R"({"email": "a@b", "password": "SEGREDO-42", "drives": [{"letter": "C:\\x", "bytes": 1}]})",
         "\"drives\"[0].\"letter\""},
        {R"({"email": "a@b", "password": "SEGREDO-42", "drives": [{"letter": "C", "bytes": 1},
            {"letter": "D", "bytes": 0}]})",
         "\"drives\"[1].\"bytes\""},
        {R"({"email": "a@b", "password": "SEGREDO-42", "drives": [{"letter": "C", "bytes": -5}]})",
         "\"drives\"[0].\"bytes\""},
        {R"({"email": "a@b", "password": "SEGREDO-42", "drives": [{"letter": "C", "bytes": 1.5}]})",
         "\"drives\"[0].\"bytes\""},
        {R"({"email": "a@b", "password": "SEGREDO-42", "drives": [{"letter": "C", "bytes": "50"}]})",
         "\"drives\"[0].\"bytes\""},
        {R"({"email": "a@b", "password": "SEGREDO-42", "drives": [{"letter": "C", "size": 5}]})",
         "membro desconhecido \"size\" em \"drives\"[0]"},
    };
    for (const BadAnswers& c : cases) {
        SCOPED_TRACE(c.text);
        const auto answers = leRespostas(c.text);
        ASSERT_FALSE(answers.has_value());
        EXPECT_NE(answers.error().text().find(c.names), std::string::npos)
            << answers.error().text();
        // Searches for the start of the secret rather than all of it, so a message quoting a
        // cut-off password fails as well.
        EXPECT_EQ(answers.error().text().find("SEGREDO"), std::string::npos)
            << answers.error().text();
    }
    // Deep nesting and size are refused before anything is built from them.
    EXPECT_FALSE(leRespostas(std::string(100000, '[')).has_value());
    // This is a well-formed object with both required members, so size is the one reason to refuse
    // it: the password alone fills the limit and the text around it goes past.
    EXPECT_FALSE(leRespostas("{\"email\":\"a@b\",\"password\":\"" +
                             std::string(kMaiorArquivoDeRespostas, 'p') + "\"}")
                     .has_value());
}

// The expected lists are compared whole, so an account too many, one too few or a different order
// fails.
TEST(AnswerFileAccess, OnlyAdministratorsSystemAndTheRunningAccountMayReachIt) {
    // Windows gives the first two identifiers the same value on every machine. The two user
    // accounts differ in their last number alone, so a comparison by prefix would confuse them.
    const std::string admins = "S-1-5-32-544";
    const std::string system = "S-1-5-18";
    const std::string me = "S-1-5-21-1-2-3-1001";
    const std::string bob = "S-1-5-21-1-2-3-1002";
    constexpr std::uint32_t kFull = 0x1f01ff;
    // The lowest bit is the right to read the file's data. This mask has it and the
    // attributes-only mask below does not, which is why Users are reported and Everyone is not.
    constexpr std::uint32_t kReadExecute = 0x1200a9;
    constexpr std::uint32_t kReadAttributesOnly = 0x100080;
    struct Case {
        const char* name;
        platform::FileAccess access;
        // Accounts beyond the accepted ones, as shown to the person; empty means the file may be
        // used.
        std::vector<std::string> others;
    };
    // An entry is written as the account and what it may do, with the identifier standing in when
    // the name is empty (S-1-5-11). 0x2 | 0x4 is writing and appending without reading, hence
    // "alterar" alone. 0x10000000 is the generic right to everything, which has none of the
    // specific file bits set, so testing those bits alone would miss it. On Windows a file without
    // an access list is open to everyone, so that is the widest case, not an empty one.
    const Case cases[] = {
        {"made by an elevated administrator in their profile",
         {.owner = admins, .grants = {{system, "", kFull}, {admins, "", kFull}, {me, "", kFull}}},
         {}},
        {"owned by the running account", {.owner = me, .grants = {{me, "", kFull}}}, {}},
        {"anyone may read attributes only",
         {.owner = admins, .grants = {{"S-1-1-0", "Everyone", kReadAttributesOnly}}},
         {}},
        {"Users may read (a folder like C:\\Temp)",
         {.owner = admins,
          .grants = {{admins, "", kFull}, {"S-1-5-32-545", "BUILTIN\\Users", kReadExecute}}},
         {"BUILTIN\\Users (ler)"}},
        {"Authenticated Users may change it",
         {.owner = admins, .grants = {{"S-1-5-11", "", 0x2 | 0x4}}},
         {"S-1-5-11 (alterar)"}},
        {"generic rights count",
         {.owner = admins, .grants = {{bob, "PC\\bob", 0x10000000}}},
         {"PC\\bob (ler e alterar)"}},
        {"owned by another user, who may rewrite the list",
         {.owner = bob, .ownerName = "PC\\bob", .grants = {{admins, "", kFull}}},
         {"PC\\bob (dono do arquivo)"}},
        {"no list at all",
         {.owner = admins, .noAccessList = true},
         {"todos (o arquivo nao tem lista de acesso)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The running account is passed in, so the same file can be judged for different accounts
        // without changing who runs the test.
        EXPECT_EQ(quemMaisAcessa(c.access, me), c.others);
    }
    // As SYSTEM (a management tool), the file a user owns is not trusted for being theirs.
    EXPECT_EQ(quemMaisAcessa({.owner = me, .grants = {{me, "", kFull}}}, system).size(), 2u);
    // /inheritance:r drops the entries inherited from the folder, without which a grant to Users
    // on the folder would still reach the file. The path must stand in quotes to survive spaces.
    EXPECT_NE(comoProtegerORespostas(R"(C:\dep\a.json)", {"BUILTIN\\Users (ler)"})
                  .find(R"(icacls "C:\dep\a.json" /inheritance:r)"),
              std::string::npos);
}

}  // namespace
}  // namespace quelvar
