// The installation: from the wizard's choices to a running, verified host that the service sees
// online.
#pragma once

#include "setup/flows/operation_progress.hpp"
#include "setup/footprint/held_footprint.hpp"

namespace quelvar {

// Every step is a line told to `progress`; a failed step ends with its failure report, and
// success with "COMPLETE". The caller holds the operation's turn and, through it, the
// installation's folders; the install folder is added to `pegada` when the install makes it.
void runInstall(const InstallChoices& choices, OperationProgress& progress, PegadaSegura& pegada);

}  // namespace quelvar
