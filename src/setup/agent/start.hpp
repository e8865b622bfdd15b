// Starting the agent programs and proving that the agent is alive and answering.
#pragma once

#include <functional>
#include <string_view>

#include "setup/agent/verification.hpp"

namespace quelvar {

// How the agent and the watchdog are started: directly, as the desktop user, or by their boot
// tasks (an installation for the machine), as at boot.
enum class Partida { kDireta, kPelaTarefa };

// Up to startAttempts attempts, each from a clean slate: stop leftovers, start agent, watchdog
// and tray, let them settle, then probe the agent until it answers or the window closes. By the
// tasks, the agent is told alive by its process, found by image, and the tray starts only for a
// desktop user. `step` only ever gets the watchdog warning; everything else goes to the setup log.
Verification startAndVerify(const std::function<void(std::string_view)>& step,
                            Partida partida = Partida::kDireta);

}  // namespace quelvar
