// Starting the agent programs and proving that the agent is alive and answering.
#pragma once

#include <functional>
#include <string_view>

#include "setup/agent/verification.hpp"

namespace quelvar {

// Up to startAttempts attempts, each from a clean slate: stop leftovers, start agent, watchdog
// and tray, let them settle, then probe the agent until it answers or the window closes. `step`
// only ever gets the watchdog warning; everything else goes to the setup log.
Verification startAndVerify(const std::function<void(std::string_view)>& step);

}  // namespace quelvar
