// The probe of the agent's local status endpoint.
#include "setup/agent/status.hpp"

#include "base/json_reader.hpp"
#include "setup/client/call.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar {

// Fetches the agent's status JSON with a client made for this one call and decodes two members
// straight into the local status. A failed fetch, a status other than 200 included, comes back as
// the error.
Result<localStatus> localDashboard() {
    platform::HttpClient client({.timeout = std::chrono::seconds(2), .direct = true});
    localStatus status;
    const json::Field fields[] = {{"ws_connected", json::into(status.WSConnected)},
                                  {"version", json::into(status.Version)}};
    if (auto read = fetchJson(client, {.url = layout().dashboardStatus}, fields); !read)
        return fail(read.error());
    return status;
}

}  // namespace quelvar
