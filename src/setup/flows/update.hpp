// The update: the three agent programs replaced by the service's current ones, and restarted.
#pragma once

#include "setup/flows/operation_progress.hpp"

namespace quelvar {

// Stops the programs, fetches and places the new set (all three or none), and starts them
// again, told to `progress`. The caller holds the operation's turn.
void runUpdate(OperationProgress& progress);

}  // namespace quelvar
