// The unattended install and the quiet uninstall, run as the program runs them, against the fake
// service: what they print, what they return, and what they change (or do not).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "platform/linux/account_standin.hpp"
#include "setup/flows/command_line_uninstall.hpp"
#include "setup/unattended/unattended_install.hpp"
#include "support/install_steps.hpp"
#include "support/other_run.hpp"
#include "support/pipeline_fixture.hpp"

namespace quelvar {
namespace {

using platform::native::ScopedAccount;
using platform::native::ScopedOutputCapture;

class UnattendedTest : public test::PipelineTest {
  protected:
    // The answer file with the given Unix mode (the stand-in reads it as Wine does: the others'
    // bits become Everyone's rights).
    std::string answers(const std::string& text, mode_t mode = 0600) {
        const std::string path = file("respostas.json");
        EXPECT_TRUE(platform::writeFileAtomically(path, text).has_value());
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
    EXPECT_TRUE(
        ran(R"(reg add HKCU\Software\Microsoft\Windows\CurrentVersion\Run /v QuelvarAgent)"));
}

// A management tool's SYSTEM run at the sign-in screen: everything is placed, the autostart values
// go where every user's logon reads them, and the agent waits for that logon.
TEST_F(UnattendedTest, AsSystemWithNobodyLoggedOnTheAgentStartsAtTheNextLogon) {
    ScopedAccount system(std::string(platform::kLocalSystemSid), /*desktopUserPresent=*/false);
    ScopedOutputCapture output;
    EXPECT_EQ(instalaSemAssistente(answers(kAnswers)), kConcluido);
    const auto lines = output.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "DONE: Nenhum usuario conectado: o agente sera iniciado no proximo logon");
    EXPECT_EQ(lines.back(), "COMPLETE");
    EXPECT_FALSE(service.probed);  // nothing was started
    EXPECT_TRUE(ran(
        R"(reg add HKLM\Software\Microsoft\Windows\CurrentVersion\Run /v QuelvarAgent /t REG_SZ /d )" +
        layout().agent().path + " /f /reg:64"));
    EXPECT_FALSE(ran(R"(reg add HKCU\Software\Microsoft\Windows\CurrentVersion\Run)"));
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
        R"(reg delete HKLM\Software\Microsoft\Windows\CurrentVersion\Run /v QuelvarAgent /f /reg:64)"));
    EXPECT_FALSE(platform::exists(layout().quelvarDir));
    EXPECT_FALSE(looksInstalled());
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
        EXPECT_EQ(instalaSemAssistente(answers(c.text, c.mode)), kFalhou);
        const auto lines = output.lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "ERRO: Arquivo de respostas recusado");
        EXPECT_NE(lines[1].find(c.says), std::string::npos) << lines[1];
        EXPECT_EQ(lines[1].find("s3nha"), std::string::npos);
        EXPECT_EQ(log().find("s3nha"), std::string::npos);
    }
    ScopedOutputCapture output;
    EXPECT_EQ(instalaSemAssistente(file("nao-existe.json")), kFalhou);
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
}

// A failed install is a failure to the tool that ran it, with the reason printed.
TEST_F(UnattendedTest, AFailedInstallReturnsTheFailureWithItsReason) {
    service.loginStatus = 401;
    ScopedOutputCapture output;
    EXPECT_EQ(instalaSemAssistente(answers(kAnswers)), kFalhou);
    const auto lines = output.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "ERRO: Falha na autenticacao");
    EXPECT_EQ(lines[2], "nao foi possivel autenticar a conta: status 401");
    EXPECT_EQ(lines[3], "Log: " + layout().setupLogPath);
}

}  // namespace
}  // namespace quelvar
