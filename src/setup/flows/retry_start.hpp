// A new try at starting an installed host whose start or confirmation failed.
#pragma once

#include "http/exchange.hpp"
#include "setup/wizard/state.hpp"

namespace quelvar {

// Reads the installed configuration, then starts and confirms the agent as the install does,
// on the progress stream `w`. The caller holds the operation's turn.
void runRetryStart(State& state, http::ResponseWriter& w);

}  // namespace quelvar
