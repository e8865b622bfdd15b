// Directories, access rights, registry entries and downloads: the commands the install issues
// and what it leaves on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.hpp"
#include "setup/directories.hpp"
#include "setup/downloads.hpp"
#include "setup/layout.hpp"
#include "setup/registry.hpp"
#include "support/command_recorder.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

class FootprintTest : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = layout();
        layout().quelvarDir = dir_.file("Quelvar");
        layout().dataDir = dir_.file("ProgramData/Quelvar");
        layout().setupLogPath = dir_.file("ProgramData/Quelvar/setup.log");
        layout().chunksDirFormat = dir_.file("%s/Quelvar/chunks");
        layout().agentExe = dir_.file("Quelvar/QuelvarAgent.exe");
        layout().watchdogExe = dir_.file("Quelvar/QuelvarWatchdog.exe");
        layout().trayExe = dir_.file("Quelvar/QuelvarTray.exe");
        layout().setupExe = dir_.file("Quelvar/QuelvarSetup.exe");
        layout().apiBase = "https://api.test";
        layout().agentPublisher = "Quelvar Test Publisher";
    }
    void TearDown() override { layout() = saved_; }
    std::string log() const { return test::slurp(layout().setupLogPath); }

    test::TempDir dir_;
    Layout saved_;
};

TEST_F(FootprintTest, DirectoriesAreCreatedAndOpenedToUsers) {
    test::CommandRecorder commands;
    // A letter whose "drive" cannot hold a directory (a file stands in its way) is skipped.
    platform::writeFileAtomically(dir_.file("Q"), "not a drive");
    const auto prepared = preparaDiretorios({{"C", 1}, {"D", 2}, {"D", 3}, {"Q", 4}});
    ASSERT_TRUE(prepared.has_value());
    EXPECT_TRUE(prepared->avisos.empty());
    EXPECT_TRUE(std::filesystem::is_directory(layout().quelvarDir));
    EXPECT_TRUE(std::filesystem::is_directory(layout().dataDir));
    EXPECT_EQ(commands.lines(),
              (std::vector<std::string>{
                  "icacls " + layout().quelvarDir + " /grant *S-1-5-32-545:(OI)(CI)M /T /C",
                  "icacls " + layout().dataDir + " /grant *S-1-5-32-545:(OI)(CI)M /T /C"}));
    EXPECT_EQ(log(), "");  // nothing to warn about
    for (const char* chunks : {"C/Quelvar/chunks", "D/Quelvar/chunks"}) {
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(dir_.file(chunks))))
            << chunks;
    }
}

TEST_F(FootprintTest, FailedGrantsAreWarningsNotFailures) {
    test::CommandRecorder commands([](const std::string&) { return fail("exit status 5"); });
    const auto prepared = preparaDiretorios({{"C", 1}});
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(
        prepared->avisos,
        (std::vector<std::string>{
            "AVISO: permissao de " + layout().quelvarDir + " nao pode ser ajustada — ver setup.log",
            "AVISO: permissao de " + layout().dataDir + " nao pode ser ajustada — ver setup.log"}));
    const std::string text = log();
    EXPECT_NE(
        text.find("[c20] AVISO: icacls em " + layout().quelvarDir + ": exit status 5 — o agente"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("nao conseguir gravar em " + layout().dataDir + ". Sintoma tipico"),
              std::string::npos);
}

TEST_F(FootprintTest, AFileWhereTheInstallDirectoryShouldBeStopsThePreparation) {
    test::CommandRecorder commands;
    ASSERT_TRUE(platform::writeFileAtomically(layout().quelvarDir, "x").has_value());
    const auto prepared = preparaDiretorios({});
    ASSERT_FALSE(prepared.has_value());
    EXPECT_TRUE(prepared.error().text().starts_with(layout().quelvarDir + ": "))
        << prepared.error().text();
    EXPECT_TRUE(commands.lines().empty());
}

TEST_F(FootprintTest, AutostartAndUninstallEntry) {
    test::CommandRecorder commands;
    escreveAutostart();
    ASSERT_TRUE(registraUninstall().has_value());
    const std::string run = R"(reg add HKCU\Software\Microsoft\Windows\CurrentVersion\Run /v )";
    const std::string arp =
        R"(reg add HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Quelvar /v )";
    const std::string& setup = layout().setupExe;
    EXPECT_EQ(
        commands.lines(),
        (std::vector<std::string>{
            run + "QuelvarAgent /t REG_SZ /d " + layout().agentExe + " /f",
            run + "QuelvarWatchdog /t REG_SZ /d " + layout().watchdogExe + " /f",
            run + "QuelvarTray /t REG_SZ /d " + layout().trayExe + " /f",
            arp + "DisplayName /t REG_SZ /d Quelvar /f /reg:64",
            arp + "DisplayVersion /t REG_SZ /d 2.0.9 /f /reg:64",
            arp + "Publisher /t REG_SZ /d Quelvar Tecnologia /f /reg:64",
            arp + "DisplayIcon /t REG_SZ /d " + setup + " /f /reg:64",
            arp + "InstallLocation /t REG_SZ /d " + layout().quelvarDir + " /f /reg:64",
            arp + "UninstallString /t REG_SZ /d \"" + setup + "\" /uninstall /f /reg:64",
            arp + "NoModify /t REG_DWORD /d 1 /f /reg:64",
            arp + "NoRepair /t REG_DWORD /d 1 /f /reg:64",
            R"(reg delete HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelvar /f)"}));
    // The setup copy is the running program, byte for byte.
    EXPECT_EQ(test::slurp(setup), test::slurp(*platform::executablePath()));
    EXPECT_NE(log().find("[uninstall] entrada de Adicionar/Remover criada em HKLM\\SOFTWARE"),
              std::string::npos);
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
        platform::createDirectories(layout().quelvarDir);
        savedDownload_ = downloadExe;
        savedSigner_ = signerOf;
        downloadExe = [this](const std::string& url, const std::string& dest) -> Status {
            transfers.push_back(url);
            if (failTransfer == url) {
                platform::writeFileAtomically(dest, "partial");
                return fail("exit status 1");
            }
            return platform::writeFileAtomically(dest, "new program from " + url);
        };
        signerOf = [this](const std::string& path) -> Result<std::string> {
            if (test::slurp(path).find(unsignedFrom.empty() ? "\x01" : unsignedFrom) !=
                std::string::npos) {
                return fail("o arquivo nao tem assinatura");
            }
            return std::string("Quelvar Test Publisher");
        };
    }
    void TearDown() override {
        downloadExe = savedDownload_;
        signerOf = savedSigner_;
        FootprintTest::TearDown();
    }

    std::vector<std::string> transfers;
    std::string failTransfer;
    std::string unsignedFrom;
    DownloadExeFn savedDownload_;
    SignerOfFn savedSigner_;
};

TEST_F(DownloadTest, AllThreeArriveInOrder) {
    const DownloadOutcome outcome = baixaBinarios();
    EXPECT_EQ(outcome.failedName, "");
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(transfers, (std::vector<std::string>{"https://api.test/download/agent",
                                                   "https://api.test/download/watchdog",
                                                   "https://api.test/download/tray"}));
    EXPECT_EQ(test::slurp(layout().trayExe), "new program from https://api.test/download/tray");
    const std::string text = log();
    EXPECT_LT(text.find("[download] OK QuelvarAgent.exe"),
              text.find("[download] OK QuelvarWatchdog.exe"));
    EXPECT_LT(text.find("[download] OK QuelvarWatchdog.exe"),
              text.find("[download] OK QuelvarTray.exe"));
}

TEST_F(DownloadTest, AFailedTransferStopsAndKeepsTheOldProgramWhole) {
    platform::writeFileAtomically(layout().watchdogExe, "old watchdog");
    failTransfer = "https://api.test/download/watchdog";
    const DownloadOutcome outcome = baixaBinarios();
    EXPECT_EQ(outcome.failedName, "QuelvarWatchdog.exe");
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->text(), "exit status 1");
    EXPECT_EQ(transfers.size(), 2u);  // the tray is not attempted
    EXPECT_EQ(test::slurp(layout().agentExe), "new program from https://api.test/download/agent");
    EXPECT_EQ(test::slurp(layout().watchdogExe), "old watchdog");
    EXPECT_FALSE(platform::readFile(layout().watchdogExe + ".download").has_value());
    EXPECT_NE(log().find("[download] FALHOU QuelvarWatchdog.exe "
                         "(https://api.test/download/watchdog): exit status 1"),
              std::string::npos);
}

TEST_F(DownloadTest, AnUnsignedOrForeignProgramIsNeverPlaced) {
    unsignedFrom = "download/tray";
    DownloadOutcome outcome = baixaBinarios();
    EXPECT_EQ(outcome.failedName, "QuelvarTray.exe");
    EXPECT_EQ(outcome.error->text(), "o arquivo nao tem assinatura");
    EXPECT_FALSE(platform::readFile(layout().trayExe).has_value());
    EXPECT_FALSE(platform::readFile(layout().trayExe + ".download").has_value());

    unsignedFrom.clear();
    signerOf = [](const std::string&) -> Result<std::string> {
        return std::string("Someone Else");
    };
    outcome = baixaBinarios();
    EXPECT_EQ(outcome.failedName, "QuelvarAgent.exe");
    EXPECT_NE(outcome.error->text().find("\"Someone Else\""), std::string::npos)
        << outcome.error->text();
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
