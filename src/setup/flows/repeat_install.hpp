// An install repeated on a machine that is already a host: a management tool's retry, a startup
// script at every boot, a re-run after a failed detection. It keeps the host instead of
// registering another one, and makes the installation whole again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "setup/flows/operation_progress.hpp"
#include "setup/footprint/config.hpp"
#include "setup/footprint/held_footprint.hpp"

namespace quelvar {

// What the machine holds of an installation: its configuration naming a host, and the account
// that registered it when that was noted.
struct InstalacaoExistente {
    Config config;
    std::optional<std::string> conta;
};

enum class Repeticao {
    kInstalar,    // no host here: a new install, as the first time
    kManter,      // this account's host (or one whose account was never noted): kept
    kOutraConta,  // another account's host: refused, nothing changed
};

// The decision, from what the machine holds and the account the answers log in with (letter
// case does not count in an e-mail address).
Repeticao decideRepeticao(const std::optional<InstalacaoExistente>& existente,
                          std::string_view email);

// The installation on this machine, when its configuration, read through the held data folder,
// can be read, names a host, and may be believed (see PegadaSegura): a user's is no installation.
std::optional<InstalacaoExistente> instalacaoExistente(const PegadaSegura& pegada);

// An agent program to put back: its file name, and why, for the log.
struct ProgramaARepor {
    std::string nome;
    std::string porque;
};
// Every agent program that is not the very file this program placed, in the install folder proven
// ours, and still the publisher's. A signed file is not enough: one a user put there (in a folder
// of theirs that was adopted, say) is still theirs to overwrite the moment after the check.
std::vector<ProgramaARepor> programasParaRepor(const PegadaSegura& pegada);

// Logs in with the answers (still the credential), checks with the service that the installed
// host's token is still its own, puts back any agent program that is not the very file this
// program placed in the install folder, or that fails its signature check (all three, as a set),
// the machine's autostart values, the setup copy and the Add/Remove Programs entry, and makes sure
// the agent runs: started and confirmed online when it does not, left alone when it does, set for
// the next logon when nobody is logged on. Ends with "COMPLETE" or a failure report, as the install
// does.
void runKeepInstall(const InstallChoices& answers, const InstalacaoExistente& existente,
                    PegadaSegura& pegada, OperationProgress& progress);

}  // namespace quelvar
