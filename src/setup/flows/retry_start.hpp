// A new try at starting an installed host whose start or confirmation failed, and the repair.
#pragma once

#include "setup/flows/operation_progress.hpp"
#include "setup/footprint/held_footprint.hpp"

namespace quelvar {

// Reads the installed configuration, then starts and confirms the agent as the install does,
// told to `progress`. The caller holds the operation's turn.
void runRetryStart(OperationProgress& progress);

// The same start, after putting back what the installation in the held `pegada` misses: every
// agent program that is missing or fails the check (the others are not fetched), the autostart in
// the installation's own place, the setup copy and the Add/Remove Programs entry. The caller
// holds the operation's turn.
void runRepair(OperationProgress& progress, const PegadaSegura& pegada);

}  // namespace quelvar
