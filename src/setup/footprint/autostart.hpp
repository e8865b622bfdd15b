// The autostart values: which user's logon starts the agent programs, and how the values go
// again, also from the registry of a user who is logged off. Written with the "reg" tool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quelvar {

struct AutostartValue {
    std::string name;  // "QuelvarAgent", "QuelvarWatchdog", "QuelvarTray"
    std::string path;
};
// Agent, watchdog, tray.
std::vector<AutostartValue> autostartValues();

// Where the values go for an install by the account `installingUser` (a SID text) on the
// desktop of `desktopUser` (absent when that cannot be told):
//  - the machine's for SYSTEM, whose own Run key no logon ever reads, and for any install
//    `paraTodos` (without a person: a management tool, or an admin over a remote session,
//    installs for the machine): the agent and the watchdog by boot tasks (boot_start.hpp), once
//    per machine, and the tray's value in the machine's Run key;
//  - otherwise the desktop user's own Run key, so the agents start at that user's logon and as
//    that user. Elevated over a standard user's shoulder, the installing account is an
//    administrator's: values in its own registry would start the agents as that administrator,
//    from a folder users may add files to, and never for the user who installed.
// `user` names the account whose registry holds the key (empty for the machine's); the key is
// HKCU's when that is the installing account.
struct AutostartPlace {
    std::string key;
    std::vector<std::string> extraArgs;  // the registry view, for the machine's key
    std::string user;
};
AutostartPlace autostartPlaceFor(std::string_view installingUser, const std::string* desktopUser,
                                 bool paraTodos = false);

// The account whose logon starts the agents for an install of this run, as autostartPlaceFor
// decides it (a SID); empty for an install for the machine.
std::string usuarioDoInicio(bool paraTodos = false);

// Writes the three values (for the machine: the tray's, and the two boot tasks) where
// autostartPlaceFor puts them for this run, after noting whose registry gets them (so that an
// uninstall by any administrator, or by SYSTEM, finds them) and how the agents start, and takes
// them out of every other place an earlier install may have put them. The tools' outcomes are not
// consulted.
void escreveAutostart(bool paraTodos = false);

// A SID as ConvertSidToStringSid writes it: what reaches the tool's command line is never more
// than that, whatever a record holds.
bool looksLikeSid(std::string_view text);

// Where the installation in place starts its agents, as its notes tell it: how
// (kInicioPelaTarefa, kInicioNoLogon, or empty when not noted or not a kind this program notes)
// and the users noted as holding values, the one whose logon starts them last.
struct InicioDosAgentes {
    std::string como;
    std::vector<std::string> usuarios;
};
Result<InicioDosAgentes> inicioAnotado();

// Puts back the start place `anterior` of an earlier installation, as its own install wrote it
// (for the machine: the boot tasks and the tray's value in the machine's Run key; for a user's
// logon: the three values in that user's Run key), takes the values out of every other place and
// notes it again. False when it already stands there (same kind, same user): nothing is
// rewritten. An error when it could not be put back; the notes then still tell the place that
// stands, and a later call does it again.
Result<bool> devolveInicio(const InicioDosAgentes& anterior);

// Deletes the three values from every place an install may have put them: this account's Run
// key, the machine's, and the registry of the user noted by escreveAutostart, loaded from that
// user's profile for the moment when the user is logged off; and the boot tasks.
void apagaAutostart();

}  // namespace quelvar
