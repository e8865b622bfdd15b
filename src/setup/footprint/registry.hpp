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

// Where the autostart values go for an install by the account `installingUser` (a SID text):
// the installing user's own Run key, as the wizard's user expects; the machine's for SYSTEM,
// whose own Run key no logon ever reads, and for any install `paraTodos` (without a person: a
// management tool, or an admin over a remote session, installs for the machine).
struct AutostartPlace {
    std::string key;
    std::vector<std::string> extraArgs;  // the registry view, for the machine's key
};
AutostartPlace autostartPlaceFor(std::string_view installingUser, bool paraTodos = false);

// Writes the three autostart values where autostartPlaceFor puts them for the account this
// program runs as, and takes them out of the other place; their outcomes are not consulted.
void escreveAutostart(bool paraTodos = false);

// Deletes the three autostart values from both places an install may have put them (the
// user's Run key and the machine's); their outcomes are not consulted.
void apagaAutostart();

// Copies the running program to setupExe and writes the Add/Remove Programs entry. Add/Remove
// Programs runs that copy elevated: when it cannot be placed or protected, the entry is taken out
// rather than left pointing at a copy that may be open to Users.
Status registraUninstall();

// Deletes the Add/Remove Programs entry, both the machine's and the older per-user one; their
// outcomes are not consulted.
void apagaEntradaUninstall();

// Copies the running program's file to `destino` (nothing when it already runs from there).
Status copiaSetupPara(const std::string& destino);

}  // namespace quelvar
