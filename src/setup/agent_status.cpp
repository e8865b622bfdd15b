#include "setup/agent_status.hpp"

#include "setup/json_reader.hpp"
#include "setup/layout.hpp"
#include "setup/service_call.hpp"
#include "setup/text_format.hpp"

namespace quelvar {

Result<localStatus> localDashboard() {
    platform::HttpClient client({.timeout = std::chrono::seconds(2), .direct = true});
    auto answer = callService(client, {.url = layout().dashboardStatus}, {200});
    if (!answer)
        return fail(answer.error());
    if (answer->status != 200)
        return fail(sprintf("status %d", answer->status));
    localStatus status;
    const json::Field fields[] = {{"ws_connected", json::into(status.WSConnected)},
                                  {"version", json::into(status.Version)}};
    if (auto decoded = json::decodeFirstValue(answer->body, fields); !decoded) {
        return fail(decoded.error());
    }
    return status;
}

}  // namespace quelvar
