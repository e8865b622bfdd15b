// Where an installation lives inside a prefix, as the end-to-end tests look for it.
#pragma once

#include <string_view>

namespace quelvar::e2e {

// Paths are in Windows form; a test passes them through hostPath before any host file call.
inline constexpr std::string_view kInstallDir = R"(C:\Quelvar)";
inline constexpr std::string_view kDataDir = R"(C:\ProgramData\Quelvar)";
inline constexpr std::string_view kConfigFile = R"(C:\ProgramData\Quelvar\config.json)";
inline constexpr std::string_view kAgentExe = R"(C:\Quelvar\QuelvarAgent.exe)";
inline constexpr std::string_view kWatchdogExe = R"(C:\Quelvar\QuelvarWatchdog.exe)";
inline constexpr std::string_view kTrayExe = R"(C:\Quelvar\QuelvarTray.exe)";
// The uninstall entry's UninstallString names this copy, so the two must change together.
inline constexpr std::string_view kInstalledSetupExe = R"(C:\Quelvar\QuelvarSetup.exe)";
// An install leaves one REG_SZ value per program here, holding its full path.
inline constexpr const char* kRunKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
inline constexpr const char* kMachineRunKey =
    R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Run)";
// Tests take exit code 1 from querying this key to mean no entry exists.
inline constexpr const char* kUninstallKey =
    R"(HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Quelvar)";

}  // namespace quelvar::e2e
