// The installation's layout and the program's compiled-in settings. They are process-wide values
// fixed when the program is built; the program never changes them while it runs. Tests point
// them at temporary directories and shorten the timings before they start anything.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "base/duration.hpp"

namespace quelvar {

// One of the three agent programs, named once for every step that touches them: download,
// placement, autostart, start, stop and removal.
struct AgentProgram {
    std::string name;          // "QuelvarAgent": its label, autostart value and service name
    std::string path;          // where it is installed
    std::string downloadPath;  // its address under the API origin
    // A Windows service of this name, which this setup never creates but may find, is stopped
    // and deleted by the uninstall.
    bool mayBeService = false;

    // The process image name, which is also its file name in the install folder.
    std::string image() const { return name + ".exe"; }
};

struct Layout {
    // Files and directories.
    std::string setupLogPath = R"(C:\ProgramData\Quelvar\setup.log)";
    std::string quelvarDir = R"(C:\Quelvar)";
    std::string dataDir = R"(C:\ProgramData\Quelvar)";
    // Agent, watchdog, tray: the order in which they are fetched, registered and stopped.
    std::array<AgentProgram, 3> agentPrograms = {{
        {"QuelvarAgent", R"(C:\Quelvar\QuelvarAgent.exe)", "/download/agent", true},
        {"QuelvarWatchdog", R"(C:\Quelvar\QuelvarWatchdog.exe)", "/download/watchdog", true},
        {"QuelvarTray", R"(C:\Quelvar\QuelvarTray.exe)", "/download/tray", false},
    }};
    std::string setupExe = R"(C:\Quelvar\QuelvarSetup.exe)";
    std::string configFile = R"(C:\ProgramData\Quelvar\config.json)";  // default of configPath
    std::string chunksDirFormat = R"(%s:\Quelvar\chunks)";             // filled with a drive letter

    // Registry.
    // The autostart values of a user, under that user's own registry (HKCU for this account's).
    std::string runSubkey = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
    // Where the autostart values go when the machine's own account (SYSTEM) installs: its HKCU
    // is nobody's logon. Values here start at every user's logon (64-bit view, with regView64).
    std::string machineRunKey = R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Run)";
    std::string uninstallRegKey =
        R"(HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Quelvar)";
    std::string uninstallRegKeyLegado =
        R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelvar)";
    std::vector<std::string> regView64 = {"/reg:64"};
    // Under HKEY_LOCAL_MACHINE: what an operation has begun, for the next run if this one is cut
    // off. Only administrators write there, unlike the install and data folders.
    std::string machineStateKey = R"(SOFTWARE\Quelvar\Setup)";
    // Under HKEY_LOCAL_MACHINE: the start options Windows reads by image name (one key per file
    // name, machine-wide, whoever starts a file of that name), where the agent programs'
    // mitigations are written.
    std::string imageOptionsKey =
        R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options)";

    // Addresses.
    std::string dashboardStatus = "http://127.0.0.1:7420/api/status";
    std::string apiBase;     // origin of the service's API, no trailing slash
    std::string siteOrigin;  // origin of the service's site, no trailing slash
    int wizardPortFirst = 7422;
    int wizardPortLast = 7430;

    // Timings.
    Duration pausaUninstall = std::chrono::seconds(2);
    int startAttempts = 3;
    Duration startSettleDelay = std::chrono::seconds(5);
    Duration startVerifyWindow = std::chrono::seconds(10);
    Duration startProbePause = std::chrono::seconds(1);
    Duration connectTimeout = std::chrono::seconds(60);
    Duration connectPollEvery = std::chrono::seconds(2);
    Duration browserDelay = std::chrono::milliseconds(300);  // before the browser opens
    Duration terminalPause = std::chrono::seconds(2);        // after a terminal stream marker
    Duration residualKillPause = std::chrono::milliseconds(1500);
    Duration updateKillPause = std::chrono::seconds(2);  // after the update stops the programs
    // Between rounds of ending what runs from a placement's destinations.
    Duration placementRoundPause = std::chrono::milliseconds(250);
    Duration shutdownGrace = std::chrono::seconds(3);
    Duration downloadLimit = std::chrono::minutes(10);  // one agent program's transfer
    int speedTestStreams = 4;
    Duration speedTestDuration = std::chrono::seconds(5);
    Duration speedTestWarmup = std::chrono::seconds(1);

    // Versions and identities.
    std::string setupVersion = "1.7.0";
    std::string agentVersion = "2.0.9";
    std::string agentPublisher;

    AgentProgram& agent() { return agentPrograms[0]; }
    AgentProgram& watchdog() { return agentPrograms[1]; }
    AgentProgram& tray() { return agentPrograms[2]; }
    const AgentProgram& agent() const { return agentPrograms[0]; }
    const AgentProgram& watchdog() const { return agentPrograms[1]; }
    const AgentProgram& tray() const { return agentPrograms[2]; }
};

// The process-wide layout, initialised with the built-in values on first use.
Layout& layout();

}  // namespace quelvar
