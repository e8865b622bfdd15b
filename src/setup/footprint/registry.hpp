// The registry entries of an installation: the autostart values of the installing user and the
// Add/Remove Programs entry, all written with the "reg" tool.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace quelvar {

struct AutostartValue {
    std::string name;  // "QuelvarAgent", "QuelvarWatchdog", "QuelvarTray"
    std::string path;
};
// Agent, watchdog, tray.
std::vector<AutostartValue> autostartValues();

// Writes the three autostart values; their outcomes are not consulted.
void escreveAutostart();

// Copies the running program to setupExe and writes the Add/Remove Programs entry.
Status registraUninstall();

// Copies the running program's file to `destino` (nothing when it already runs from there).
Status copiaSetupPara(const std::string& destino);

}  // namespace quelvar
