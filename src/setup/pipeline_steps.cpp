/*
 * Helpers that stream messages to the browser as server-sent events and read an optional host
 * snapshot.
 */
#include "setup/pipeline_steps.hpp"

#include <thread>

#include "setup/directories.hpp"
#include "setup/layout.hpp"
#include "setup/progress.hpp"
#include "setup/setup_log.hpp"

namespace quelvar {

void streamProtectionWarnings(http::ResponseWriter& w, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (const auto warning = protegeExecutavelComAviso(path))
            sseWrite(w, *warning);
    }
}

std::optional<hostSnapshot> readBaseline(const std::string& hostID, const std::string& hostToken) {
    auto baseline = fetchHostInfo(hostID, hostToken);
    if (!baseline) {
        // A failed fetch is only logged, so callers must handle an absent baseline.
        setupLogf("[conexao] baseline indisponivel (%v) — seguindo sem ele", baseline.error());
        return std::nullopt;
    }
    return *baseline;
}

// Blocks the calling thread: the marker goes out first, and the pause gives it time to arrive
// before Done is signalled.
void finishWizard(http::ResponseWriter& w, State& state, std::string_view marker) {
    sseWrite(w, marker);
    std::this_thread::sleep_for(layout().terminalPause);
    state.Done();
}

}  // namespace quelvar
