// Whose logon the autostart values start the agents at: an administrator elevating over a
// standard user's shoulder installs for that user, in that user's registry, and an uninstall by
// anyone finds the values again, also once that user is logged off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/account.hpp"
#include "platform/boot_task.hpp"
#include "platform/linux/account_standin.hpp"
#include "setup/footprint/autostart.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/layout/layout.hpp"
#include "support/command_recorder.hpp"
#include "support/log_folder.hpp"
#include "support/machine_state.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

using platform::native::ScopedAccount;
using platform::native::ScopedDesktopUser;
using platform::native::ScopedUserRegistry;

const std::string kAdmin = "S-1-5-21-7-7-7-500";
const std::string kUser = "S-1-5-21-7-7-7-1001";
const std::string kRun = R"(Software\Microsoft\Windows\CurrentVersion\Run)";

class AutostartTest : public testing::Test {
  protected:
    void SetUp() override {
        layout().setupLogPath = dir_.file("setup.log");
        ASSERT_TRUE(test::daPastaAoLog());
    }
    std::string log() const { return test::slurp(layout().setupLogPath); }

    // The tool's lines that touch `key`, one per value.
    static std::vector<std::string> values(const std::string& verb, const std::string& key,
                                           const std::string& tail = " /f") {
        std::vector<std::string> lines;
        for (const AutostartValue& value : autostartValues()) {
            lines.push_back("reg " + verb + " " + key + " /v " + value.name +
                            (verb == "add" ? " /t REG_SZ /d " + value.path : "") + tail);
        }
        return lines;
    }
    static std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    test::ScopedLayout keptLayout_;
    test::TempDir dir_;
    test::ScopedMachineState machine_{dir_.file("machine")};
};

TEST_F(AutostartTest, OverTheShoulderTheValuesAreTheDesktopUsersAndAnyUninstallFindsThem) {
    const std::string userRun = "HKU\\" + kUser + "\\" + kRun;
    const std::string machineRun = layout().machineRunKey;
    {
        ScopedAccount admin(kAdmin, /*desktopUserPresent=*/true);
        ScopedDesktopUser desktop(kUser);
        test::CommandRecorder commands;
        escreveAutostart();
        // Never in the administrator's own registry, where they would start the agents as the
        // administrator at that account's logon, from a folder users may add files to.
        EXPECT_EQ(commands.lines(),
                  join({values("add", userRun), values("delete", machineRun, " /f /reg:64"),
                        values("delete", "HKCU\\" + kRun)}));
        EXPECT_EQ(usuarioDoAutostart().value_or(std::nullopt), std::optional(kUser));
    }
    // A management tool uninstalls as SYSTEM, the user logged off: the user's registry is loaded
    // from the profile for the deletes, under a name of ours, and unloaded.
    ScopedAccount system(std::string(platform::kLocalSystemSid), /*desktopUserPresent=*/false);
    ScopedUserRegistry loggedOff(kUser, /*loaded=*/false, "/perfis/usuario");
    const std::string alias = "HKU\\QuelvarSetup-" + kUser;
    {
        // The profile is in use (the user logged on meanwhile elsewhere, say) and cannot be
        // loaded: the values stay, and so does the note, for the next run to try again.
        test::CommandRecorder commands([](const std::string& line) -> Status {
            return line.starts_with("reg load") ? fail("exit status 1") : Status();
        });
        apagaAutostart();
        EXPECT_EQ(commands.lines(), join({values("delete", "HKCU\\" + kRun),
                                          values("delete", machineRun, " /f /reg:64"),
                                          {"reg load " + alias + " /perfis/usuario/NTUSER.DAT"}}));
        EXPECT_EQ(usuarioDoAutostart().value_or(std::nullopt), std::optional(kUser));
        EXPECT_NE(log().find("[autostart] AVISO: os valores de autostart de " + kUser +
                             " ficaram: /perfis/usuario/NTUSER.DAT: exit status 1"),
                  std::string::npos)
            << log();
    }
    test::CommandRecorder commands;
    apagaAutostart();
    EXPECT_EQ(commands.lines(), join({values("delete", "HKCU\\" + kRun),
                                      values("delete", machineRun, " /f /reg:64"),
                                      {"reg load " + alias + " /perfis/usuario/NTUSER.DAT"},
                                      values("delete", alias + "\\" + kRun),
                                      {"reg unload " + alias}}));
    EXPECT_EQ(usuarioDoAutostart().value_or(kUser), std::nullopt);
}

// Where an earlier install left values another user's logon would run, the next install takes
// them out: a run cut off with a user's registry loaded under our name, an install for the
// machine after one for a user, a note that is not a SID.
TEST_F(AutostartTest, ValuesAnEarlierInstallLeftForAnotherUserAreTakenOut) {
    const std::string alias = "HKU\\QuelvarSetup-" + kUser;
    const std::string machineRun = layout().machineRunKey;
    ScopedAccount admin(kAdmin, /*desktopUserPresent=*/true);
    {
        ASSERT_TRUE(anotaUsuarioDoAutostart(kUser));
        ScopedUserRegistry loggedOff(kUser, /*loaded=*/false, "/perfis/usuario");
        ScopedUserRegistry leftLoaded("QuelvarSetup-" + kUser, /*loaded=*/true);
        test::CommandRecorder commands;
        escreveAutostart(/*paraTodos=*/true);
        // For the machine the agents start by their boot tasks: of them, only the tray's value
        // is in a Run key, and the agents' that the release before this one wrote there go.
        const std::string tray = layout().tray().path;
        EXPECT_EQ(
            commands.lines(),
            join({values("delete", alias + "\\" + kRun),
                  {"reg unload " + alias,
                   "reg add " + machineRun + " /v QuelvarTray /t REG_SZ /d " + tray + " /f /reg:64",
                   "reg delete " + machineRun + " /v QuelvarAgent /f /reg:64",
                   "reg delete " + machineRun + " /v QuelvarWatchdog /f /reg:64"},
                  values("delete", "HKCU\\" + kRun)}));
        EXPECT_EQ(usuarioDoAutostart().value_or(kUser), std::nullopt);
        EXPECT_EQ(platform::bootTaskExists("QuelvarAgent"), true);
        EXPECT_EQ(platform::bootTaskExists("QuelvarWatchdog"), true);
    }
    {
        // The user is logged on: straight in their registry, and ours holds them now; the boot
        // tasks of the install for the machine before it go.
        ASSERT_TRUE(anotaUsuarioDoAutostart(kUser));
        test::CommandRecorder commands;
        escreveAutostart();
        EXPECT_EQ(platform::bootTaskExists("QuelvarAgent"), false);
        EXPECT_EQ(platform::bootTaskExists("QuelvarWatchdog"), false);
        EXPECT_EQ(inicioDosAgentes().value_or(std::nullopt), std::optional<std::string>("logon"));
        EXPECT_EQ(commands.lines(), join({values("delete", "HKU\\" + kUser + "\\" + kRun),
                                          values("add", "HKCU\\" + kRun),
                                          values("delete", machineRun, " /f /reg:64")}));
        EXPECT_EQ(usuarioDoAutostart().value_or(std::nullopt), std::optional(kAdmin));
    }
    {
        // The earlier user's registry cannot be loaded now: that user stays noted beside us, and
        // the uninstall takes their values out once it can.
        ASSERT_TRUE(anotaUsuarioDoAutostart(kUser));
        ScopedUserRegistry loggedOff(kUser, /*loaded=*/false, "/perfis/usuario");
        {
            test::CommandRecorder commands([](const std::string& line) -> Status {
                return line.starts_with("reg load") ? fail("exit status 1") : Status();
            });
            escreveAutostart();
        }
        EXPECT_EQ(usuarioDoAutostart().value_or(std::nullopt), std::optional(kUser + ";" + kAdmin));
        test::CommandRecorder commands;
        apagaAutostart();
        EXPECT_NE(
            std::find(commands.lines().begin(), commands.lines().end(), "reg unload " + alias),
            commands.lines().end());
        EXPECT_EQ(usuarioDoAutostart().value_or(kUser), std::nullopt);
    }
    {
        ASSERT_TRUE(anotaUsuarioDoAutostart("S-1-5-21 & del x"));
        test::CommandRecorder commands;
        apagaAutostart();
        for (const std::string& line : commands.lines())
            EXPECT_EQ(line.find("del x"), std::string::npos) << line;
        EXPECT_NE(log().find("[autostart] AVISO: usuario anotado invalido"), std::string::npos);
    }
}

}  // namespace
}  // namespace quelvar
