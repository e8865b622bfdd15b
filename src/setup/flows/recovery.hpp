// Healing what a run cut off left behind: at the start of every run, and again whenever an
// operation begins, with the machine-wide operation lock held (nothing it touches belongs to a
// live operation then).
//
//   - a placement cut off between its renames is rolled back: every program that stood in place
//     before it stands there again, none of the new set stays, never a mix; one that cannot be
//     settled keeps its record and its folder, and the rest waits;
//   - an install cut off before its programs, configuration and autostart values were in place
//     is undone, but only what it added: the programs and autostart values when none stood
//     before, the configuration it wrote, which gives way to the one it replaced. An install
//     past that point is an installation, kept for a retry start to complete;
//   - an uninstall cut off is finished (a person or a management tool asked for it);
//   - staging folders and temporary configuration files that no operation holds are removed.
// No automatic step removes a folder of the installation, and so never a chunk store: only an
// uninstall someone asked for does. A record that cannot be read, or that a run still alive
// wrote, is left as it is.
//
// It needs no network, does nothing when the records are empty and nothing is left over, and
// logs under "[recuperacao]" whatever it does.
#pragma once

#include "setup/footprint/held_footprint.hpp"

namespace quelvar {

// The caller holds the operation lock and the installation's folders, through which alone
// anything below them is removed or put back. Idempotent: cut off itself, the next run does the
// rest. False when something could not be settled (logged): an operation that changes the
// installation must not go on over it.
bool recuperaInterrompidas(PegadaSegura& pegada);

}  // namespace quelvar
