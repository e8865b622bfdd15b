// A new try at starting an installed host whose start or confirmation failed.
#pragma once

#include "setup/flows/operation_progress.hpp"

namespace quelvar {

// Reads the installed configuration, then starts and confirms the agent as the install does,
// told to `progress`. The caller holds the operation's turn.
void runRetryStart(OperationProgress& progress);

}  // namespace quelvar
