// The installation's two folders as a user may have left them, end to end under Wine: the data
// folder a link to a folder of the user's (a Unix link to a folder elsewhere on drive C, which
// Windows code under Wine sees as a junction a user made), and an install folder the user made
// and filled. Whatever the mode (the quiet uninstall, the page's uninstall, the healing of a
// cut-off install at the next start), nothing behind the link is deleted or changed; and a
// repeated unattended install does not run the user's files as the installation's programs.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "e2e/footprint_paths.hpp"
#include "e2e/service_double_fixture.hpp"

namespace quelvar::e2e {
namespace {

namespace fs = std::filesystem;

// The folder of the user's that the data folder's link points to, and what it holds.
constexpr std::string_view kUsersFolder = R"(C:\DadosDaAna)";
const std::string kUsersConfig = R"({"host_id": "host-da-ana", "nota": "minha copia"})";
const std::map<std::string, std::string> kUsersFiles = {{"config.json", kUsersConfig},
                                                        {"fotos/praia.txt", "as fotos da praia"}};

constexpr std::string_view kDeployAnswers = R"(C:\deploy\answers.json)";

void plantFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Everything below `root`, by path relative to it: a file's bytes, "<folder>" for a folder,
// "<link>" for a link (which is not followed).
std::map<std::string, std::string> treeBelow(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink())
            tree[name] = "<link>";
        else if (it->is_directory())
            tree[name] = "<folder>";
        else
            tree[name] = slurp(it->path().string());
    }
    return tree;
}

class FootprintLinks : public ServiceDoubleSandbox {
  protected:
    void TearDown() override {
        // The harness counts any drive besides C: as one Wine added on its own.
        std::error_code ec;
        fs::remove(prefix() + "/dosdevices/d:", ec);
        ServiceDoubleSandbox::TearDown();
    }

    void reg(const std::vector<std::string>& args) {
        std::vector<std::string> command = {"reg"};
        command.insert(command.end(), args.begin(), args.end());
        const CommandResult r = runWindows(command);
        ASSERT_EQ(r.exitCode, 0) << testing::PrintToString(args) << "\n" << r.out << r.err;
    }

    // What an installation leaves in the install folder and the registry: idle programs under
    // the agents' names (not running), a chunk, the autostart values, the Add/Remove Programs
    // entry. The data folder is the caller's to make.
    void plantInstallation() {
        const fs::path idle = kWindowsBuild + "/tests/agents/quelvar_test_idle.exe";
        for (std::string_view program : {kAgentExe, kWatchdogExe, kTrayExe}) {
            fs::create_directories(fs::path(hostPath(program)).parent_path());
            fs::copy_file(idle, hostPath(program));
        }
        plantFile(hostPath(R"(C:\Quelvar\chunks\x)"), "chunk");
        for (const char* name : {"QuelvarAgent", "QuelvarWatchdog", "QuelvarTray"}) {
            ASSERT_NO_FATAL_FAILURE(reg({"add", kRunKey, "/v", name, "/d",
                                         std::string(kInstallDir) + "\\" + name + ".exe", "/f"}));
        }
        ASSERT_NO_FATAL_FAILURE(
            reg({"add", kUninstallKey, "/v", "DisplayName", "/d", "Quelvar", "/f", "/reg:64"}));
    }

    // The user's folder, and C:\ProgramData\Quelvar a link to it (there must be no data folder
    // yet); what the folder holds.
    std::map<std::string, std::string> linkDataFolderToUsersFolder() {
        const fs::path users = hostPath(kUsersFolder);
        for (const auto& [name, bytes] : kUsersFiles)
            plantFile(users / name, bytes);
        fs::create_directories(fs::path(hostPath(kDataDir)).parent_path());
        fs::create_directory_symlink(users, hostPath(kDataDir));
        return treeBelow(users);
    }

    // The user's folder as it was before the run: every file there, with its bytes, and nothing
    // added.
    void expectUsersFolderUntouched(const std::map<std::string, std::string>& before) {
        EXPECT_EQ(slurp(hostPath(kUsersFolder) + "/config.json"), kUsersConfig)
            << "the config.json behind the link was deleted or changed";
        EXPECT_EQ(treeBelow(hostPath(kUsersFolder)), before);
    }

    // A host of the test account, registered through the service's API as an earlier install
    // of this machine would have registered it: {"host_id", "host_token"}.
    nlohmann::json registerHostOfTheAccount() {
        const nlohmann::json login = service(
            "POST", "/auth/login",
            nlohmann::json{{"email", kAccountEmail}, {"password", kAccountPassword}}.dump(), {});
        const std::string token = login.is_object() ? login.value("access_token", "") : "";
        EXPECT_FALSE(token.empty()) << login.dump();
        return service("POST", "/hosts/register",
                       nlohmann::json{{"hardware_id", machineGuid()},
                                      {"name", "ESCRITORIO-01"},
                                      {"mode", "flex"},
                                      {"reserved_gb", 50}}
                           .dump(),
                       {"Authorization: Bearer " + token});
    }

    // `built` (a program of the Windows build) signed with the build's publisher certificate,
    // the one the service's programs carry, under a description of its own: a genuinely signed
    // file whose bytes are not the service's.
    void signAsTheUserDid(const std::string& built, const std::string& out) {
        fs::create_directories(fs::path(out).parent_path());
        const std::string keys = downloadsDir() + "/keys/publisher";
        const CommandResult r =
            runHost({"osslsigncode", "sign", "-certs", keys + ".crt", "-key", keys + ".key", "-h",
                     "sha256", "-n", "Quelvar (copia da Ana)", "-in", built, "-out", out},
                    {}, 60s);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
};

// Add/Remove Programs' quiet uninstall, as a management tool runs it.
TEST_F(FootprintLinks, TheQuietUninstallLeavesWhatIsBehindALinkedDataFolder) {
    ASSERT_NO_FATAL_FAILURE(plantInstallation());
    const auto before = linkDataFolderToUsersFolder();

    startSetup({"/uninstall", "/quiet"});
    const auto code = waitSetupExit(120s);
    ASSERT_TRUE(code) << "still running:\n" << setupOutput();

    expectUsersFolderUntouched(before);
    // The removal did not go through, and says so to the tool.
    EXPECT_EQ(*code, 1603 & 0xFF) << setupOutput();
    const auto lines = outputLines(setupOutput());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("ERRO:");
    })) << setupOutput();
}

// The page's "Remover": the stream ends with a failure report, not with the removal done.
TEST_F(FootprintLinks, ThePagesUninstallLeavesWhatIsBehindALinkedDataFolder) {
    ASSERT_NO_FATAL_FAILURE(plantInstallation());
    const auto before = linkDataFolderToUsersFolder();

    const auto link = startWizard();
    ASSERT_TRUE(link);
    const Progress removal = stream(*link, "/api/uninstall", 120s);
    EXPECT_TRUE(removal.ended) << removal.raw;

    expectUsersFolderUntouched(before);
    EXPECT_TRUE(removal.lines.empty() || removal.lines.back() != "COMPLETE_UNINSTALL")
        << removal.raw;
}

// An install cut off once it had saved its configuration; before the next start the user puts
// a link to a folder of theirs where the data folder was. That start heals the cut install (its
// recovery runs before it opens its page) and must take nothing from behind the link.
TEST_F(FootprintLinks, HealingACutInstallLeavesWhatIsBehindALinkedDataFolder) {
    useSetupProgram(QUELVAR_E2E_INTERRUPTIBLE_EXE);
    auto link = startWizard(1);
    ASSERT_TRUE(link);
    const CommandResult cut =
        runWindows({"reg", "add", R"(HKLM\SOFTWARE\Quelvar\Teste)", "/v", "Interromper", "/d",
                    "instalacao.configuracao", "/f", "/reg:64"});
    ASSERT_EQ(cut.exitCode, 0) << cut.out << cut.err;
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    const Progress install = stream(*link, "/api/install");
    ASSERT_EQ(waitSetupExit(1, 20s), 86) << "not cut off where asked:\n"
                                         << install.raw << setupOutput();
    ASSERT_TRUE(exists(kConfigFile)) << "cut before the configuration was saved";
    const CommandResult uncut = runWindows(
        {"reg", "delete", R"(HKLM\SOFTWARE\Quelvar\Teste)", "/v", "Interromper", "/f", "/reg:64"});
    ASSERT_EQ(uncut.exitCode, 0) << uncut.out << uncut.err;

    fs::remove_all(hostPath(kDataDir));
    const auto before = linkDataFolderToUsersFolder();

    // The page opening, or the program ending, is the sign that the start's recovery is over.
    startSetup();
    (void)waitForBrowserCall(2, 90s);

    expectUsersFolderUntouched(before);
}

// An unattended install that reserves a second drive, on which a user made D:\Quelvar a link to
// a folder of theirs: nothing is made or changed behind the link, the install completes, and the
// log says why that drive has no chunk folder (under Wine the link cannot go without being
// followed).
TEST_F(FootprintLinks, AnInstallLeavesWhatIsBehindALinkedQuelvarFolderOnAnotherDrive) {
    const fs::path drive = prefix() + "/drive_d";
    fs::create_directories(drive);
    fs::create_directory_symlink("../drive_d", prefix() + "/dosdevices/d:");
    const fs::path users = hostPath(kUsersFolder);
    for (const auto& [name, bytes] : kUsersFiles)
        plantFile(users / name, bytes);
    const auto before = treeBelow(users);
    fs::create_directory_symlink(users, drive / "Quelvar");

    const fs::path answers = hostPath(kDeployAnswers);
    nlohmann::json file = nlohmann::json::parse(slurp(QUELVAR_E2E_ANSWERS_EXAMPLE));
    file["drives"] = nlohmann::json::array(
        {{{"letter", "C"}, {"bytes", 50000000000}}, {{"letter", "D"}, {"bytes", 20000000000}}});
    plantFile(answers, file.dump(2));
    ::chmod(answers.c_str(), 0600);  // only the account that runs the program may read it
    startSetup({"/install", "/answers", std::string(kDeployAnswers)});
    const auto code = waitSetupExit(180s);
    ASSERT_TRUE(code) << "still running:\n" << setupOutput();
    EXPECT_EQ(*code, 0) << setupOutput();

    expectUsersFolderUntouched(before);
    EXPECT_TRUE(fs::is_symlink(drive / "Quelvar"));
    EXPECT_EQ(treeBelow(drive), (std::map<std::string, std::string>{{"Quelvar", "<link>"}}))
        << "something was made beside the link";
    EXPECT_TRUE(fs::is_directory(hostPath(R"(C:\Quelvar\chunks)")));
    const std::string log = readWindowsFile(kSetupLog);
    EXPECT_NE(log.find(R"(o drive D fica sem pasta de chunks: D:\Quelvar: um link)"),
              std::string::npos)
        << log;
}

// A management tool's install run on a machine where a user made C:\Quelvar and put programs
// signed by the publisher in it, with a configuration naming a host of the same account: the
// host is kept, and the programs that end up in place are the ones the service serves. The
// user's files, signed or not, sit in a folder the user controls and could be swapped the moment
// after a check; they are no installation's programs. The host is kept because Wine makes owners
// up: the user's data folder reads as an earlier release's, whose configuration is adopted. On
// Windows the folder's owner is the user, and the install registers anew (the native tests show
// that judgement).
TEST_F(FootprintLinks, ARepeatedUnattendedInstallPlacesTheServicesProgramsOverAUsersOwn) {
    const nlohmann::json host = registerHostOfTheAccount();
    ASSERT_TRUE(host.is_object() && host.contains("host_id")) << host.dump();
    plantFile(hostPath(kConfigFile),
              nlohmann::json{
                  {"host_id", host["host_id"]},
                  {"host_token", host["host_token"]},
                  {"machine_name", "ESCRITORIO-01"},
                  {"mode", "flex"},
                  {"drive_configs",
                   nlohmann::json::array({{{"letter", "C"}, {"reserved_bytes", 50000000000}}})},
                  {"hardware_id", machineGuid()}}
                  .dump(2));

    const std::string agents = kWindowsBuild + "/tests/agents/";
    const std::pair<std::string_view, const char*> programs[] = {
        {kAgentExe, "agent.exe"}, {kWatchdogExe, "watchdog.exe"}, {kTrayExe, "tray.exe"}};
    ASSERT_NO_FATAL_FAILURE(
        signAsTheUserDid(agents + "quelvar_test_agent.exe", hostPath(kAgentExe)));
    ASSERT_NO_FATAL_FAILURE(
        signAsTheUserDid(agents + "quelvar_test_idle.exe", hostPath(kWatchdogExe)));
    ASSERT_NO_FATAL_FAILURE(signAsTheUserDid(agents + "quelvar_test_idle.exe", hostPath(kTrayExe)));
    for (const auto& [installed, served] : programs) {
        ASSERT_NE(readWindowsFile(installed), slurp(downloadsDir() + "/" + served))
            << installed << ": the user's file must not be the service's to show anything";
    }
    plantFile(hostPath(R"(C:\Quelvar\notas.txt)"), "notas da Ana");

    const fs::path answers = hostPath(kDeployAnswers);
    plantFile(answers, slurp(QUELVAR_E2E_ANSWERS_EXAMPLE));
    ::chmod(answers.c_str(), 0600);  // only the account that runs the program may read it
    startSetup({"/install", "/answers", std::string(kDeployAnswers)});
    const auto code = waitSetupExit(180s);
    ASSERT_TRUE(code) << "still running:\n" << setupOutput();
    EXPECT_EQ(*code, 0) << setupOutput();

    EXPECT_EQ(hosts().size(), 1u) << "the host was not kept: " << hosts().dump(2);
    for (const auto& [installed, served] : programs) {
        EXPECT_TRUE(readWindowsFile(installed) == slurp(downloadsDir() + "/" + served))
            << installed << " is the user's file, not the service's program";
    }
    EXPECT_EQ(readWindowsFile(R"(C:\Quelvar\notas.txt)"), "notas da Ana");
}

}  // namespace
}  // namespace quelvar::e2e
