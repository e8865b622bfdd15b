// The update: the three agent programs replaced by the service's current ones, and restarted.
#pragma once

#include "http/exchange.hpp"
#include "setup/wizard/state.hpp"

namespace quelvar {

// Stops the programs, fetches and places the new set (all three or none), and starts them
// again, on the progress stream `w`. The caller holds the operation's turn.
void runUpdate(State& state, http::ResponseWriter& w);

}  // namespace quelvar
