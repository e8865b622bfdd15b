// Framing progress messages as server-sent events, and the failure report.
#include "setup/wizard/progress.hpp"

#include <string>
#include <thread>

#include "base/json_writer.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {
void openProgressStream(http::ResponseWriter& w) {
    w.header().set("Content-Type", "text/event-stream");
    w.header().set("Cache-Control", "no-cache");
}

// Flattening comes before framing because a blank line ends a server-sent event: a message holding
// "\n\n" would otherwise split in two. The log gets the same flattened text as the page.
void sseWrite(http::ResponseWriter& w, std::string_view message) {
    const std::string line = oneLine(message);
    setupLogf("[wizard] %s", line);
    w.write("data: " + line + "\n\n");
    w.flush();
}

// Unlike finished, this does not call Done, so a failed operation leaves the wizard open.
void sendFailure(http::ResponseWriter& w, std::string_view reason, std::string_view detail) {
    setupLogf("[FALHA] %s | %s", reason, detail);
    sseWrite(w, "ERRO: " + std::string(reason));
    const std::string report =
        json::writeCompact(json::Object()
                               .add("detail", detail)
                               .add("log", layout().setupLogPath)
                               .add("reason", reason)
                               .add("repair_url", layout().apiBase + "/reparo"));
    sseWrite(w, "FAILED:" + report);
}

void StreamProgress::finished(std::string_view marker) {
    sseWrite(w_, marker);
    // Done wakes waitDone, so the pause must come first. It runs inside the operation, before
    // runExclusive returns and gives up its turn.
    std::this_thread::sleep_for(layout().terminalPause);
    state_.Done();
}

}  // namespace quelvar
