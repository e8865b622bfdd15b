// The installation: from the wizard's choices to a running, verified host that the service sees
// online.
#pragma once

#include "http/exchange.hpp"
#include "setup/wizard/state.hpp"

namespace quelvar {

// Every step is a line on the progress stream `w`; a failed step ends with a failure report and
// leaves the wizard up for another try. The caller holds the operation's turn.
void runInstall(State& state, http::ResponseWriter& w);

}  // namespace quelvar
