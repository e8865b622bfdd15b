// The installation: from the wizard's choices to a running, verified host that the service sees
// online.
#pragma once

#include "setup/flows/operation_progress.hpp"

namespace quelvar {

// Every step is a line told to `progress`; a failed step ends with its failure report, and
// success with "COMPLETE". The caller holds the operation's turn.
void runInstall(const InstallChoices& choices, OperationProgress& progress);

}  // namespace quelvar
