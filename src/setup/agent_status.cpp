/*
 * Asks the agent's local status address once and turns its JSON answer into a localStatus.
 */
#include "setup/agent_status.hpp"

#include "setup/json_reader.hpp"
#include "setup/layout.hpp"
#include "setup/service_call.hpp"

namespace quelvar {

Result<localStatus> localDashboard() {
    platform::HttpClient client({.timeout = std::chrono::seconds(2), .direct = true});
    localStatus status;
    // The fields write into status, so it has to be declared first and outlive the fetch.
    const json::Field fields[] = {{"ws_connected", json::into(status.WSConnected)},
                                  {"version", json::into(status.Version)}};
    if (auto read = fetchJson(client, {.url = layout().dashboardStatus}, fields); !read)
        return fail(read.error());
    return status;
}

}  // namespace quelvar
