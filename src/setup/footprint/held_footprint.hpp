// The installation's two folders, the install folder and the data folder, held and proven this
// program's own before a mode reads, writes, deletes or runs anything below them. Every mode
// (the wizard's start and each of its operations, the unattended install, update and repair, both
// uninstalls, and the recovery that runs before them all) takes them first, under the machine's
// operation lock; below them it then works only through these handles, never by a path.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "platform/placement.hpp"

namespace quelvar {

enum class UsoDaPegada {
    // A folder that is not ours is put aside and replaced by a new one with its entries; where it
    // cannot be (a process works in it), the mode stops.
    kAlteracao,
    // An uninstall: such a folder is still emptied, through its handle alone.
    kRemocao,
};

struct PegadaSegura {
    // Absent where there is no such folder (nothing installed yet; the install makes it).
    std::optional<platform::HeldDirectory> instalacao;
    std::optional<platform::HeldDirectory> dados;
    // The install folder is one this program made with its list (not one only held to be
    // emptied, as an uninstall holds a folder not ours that a process works in).
    bool instalacaoNossa = false;
    // Whether the configuration in the data folder may be believed (its host kept, updated,
    // repaired): the folder was ours already, or an earlier release's put aside (owned by
    // Administrators or SYSTEM), and its config.json is not a user's. Where owners cannot be read
    // (Wine), a folder put aside counts as an earlier release's. When not, why.
    bool configuracaoConfiavel = true;
    std::string porQueNaoConfiavel;
};

// Holds both folders. The data folder is made when missing (it holds the setup log of every
// run); the install folder only when an earlier run put it aside and its entries must come back.
// A link in place of either is removed as itself, never followed or renamed; where it cannot be
// (Wine), the mode stops, and nothing behind the link is touched. An error says why the mode
// must not go on.
Result<PegadaSegura> seguraPegada(UsoDaPegada uso);

// Brings the held folders to the lists of this run's agents' account, once an install has
// chosen it: a folder made for another account (or for every user, as earlier releases made it)
// is let go, put aside and replaced, what it held comes back and is handed over to the account.
// One of ours that only administrators could open gets its list in place.
Status ajustaPegadaParaConta(PegadaSegura& pegada);

// The data folder alone, made when missing: after an uninstall, for the log's last lines.
Result<platform::HeldDirectory> seguraPastaDeDados();

// The install folder held, made as an install makes it when missing.
Result<platform::HeldDirectory> seguraPastaDeInstalacao();

}  // namespace quelvar
