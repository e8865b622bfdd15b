// Stand-in for the agent program in the end-to-end tests: what the setup program starts and then
// checks. It reads the host's identity from the configuration file the setup wrote, answers the
// local status on 127.0.0.1:7420 and sends a heartbeat to the service every second, so that the
// service's view of the host changes as it does with the real agent.
//
// Built three times from this file:
//   (default)              answers {"ws_connected":true,...} and keeps beating until killed
//   QUELVAR_AGENT_EXITS    exits with code 0 at once
//   QUELVAR_AGENT_FAILS    answers every status request with 500 and never beats
#include <windows.h>

#ifdef QUELVAR_AGENT_EXITS

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return 0;
}

#else

#include <chrono>
#include <string>
#include <thread>

#include "http/listener.hpp"
#include "platform/http_client.hpp"
#include "platform/tasks.hpp"
#include "setup/footprint/config.hpp"
#include "setup/layout/layout.hpp"
#include "setup/wizard/json_answer.hpp"

using namespace quelvar;

namespace {

constexpr int kStatusPort = 7420;

void answerStatus(http::Request& r, http::ResponseWriter& w) {
    if (r.method != "GET" || r.path != "/api/status") {
        writeTextError(w, "404 page not found", 404);
        return;
    }
#ifdef QUELVAR_AGENT_FAILS
    writeTextError(w, "internal error", 500);
#else
    writeJson(w, json::Object().add("ws_connected", true).add("version", layout().agentVersion));
#endif
}

#ifndef QUELVAR_AGENT_FAILS
// One heartbeat a second for as long as the program runs. The configuration is read again each
// time: the setup may write it after the start, or replace it on an update.
[[noreturn]] void beat() {
    platform::HttpClient client({.timeout = std::chrono::seconds(5)});
    for (;;) {
        if (const auto config = loadConfig(); config && !config->HostID.empty()) {
            // The service makes host ids of letters, digits and '-': a path segment as it is.
            (void)client.send({.method = "POST",
                               .url = layout().apiBase + "/hosts/" + config->HostID + "/heartbeat",
                               .headers = {{"Content-Type", "application/json"},
                                           {"X-Host-Token", config->HostToken}},
                               .body = "{}"});
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}
#endif

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    http::Listener listener(answerStatus);
    if (!listener.bind(kStatusPort))
        return 3;  // another agent holds the port: the setup sees this one die
#ifndef QUELVAR_AGENT_FAILS
    (void)quelvar::platform::runDetached(beat);
#endif
    listener.serve();  // until the process is killed
    return 0;
}

#endif
