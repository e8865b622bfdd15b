// The login and host registration calls and their answers.
#include "setup/service/account.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/text_format.hpp"
#include "setup/client/call.hpp"
#include "setup/inventory/hardware.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar {
namespace {

// A status the call does not accept, of the class a management tool acts on: the service
// refusing the account or its token is for a person to look into; a fault of the service's own
// may pass.
Error statusRecusado(int status) {
    Error error(sprintf("status %d", status));
    if (status == 401 || status == 403)
        return std::move(error).classified(FailureClass::kRefused);
    if (status >= 500)
        return std::move(error).classified(FailureClass::kUnreachable);
    return error;
}

}  // namespace

Result<std::string> apiLogin(const std::string& email, const std::string& password) {
    const std::string body =
        json::writeCompact(json::Object().add("email", email).add("password", password));
    auto answer = callService(sharedServiceClient(),
                              {.method = "POST",
                               .url = layout().apiBase + "/auth/login",
                               .headers = {{"Content-Type", "application/json"}},
                               .body = body},
                              {200});
    if (!answer)
        return fail(answer.error());
    if (answer->status != 200)
        return fail(statusRecusado(answer->status));
    std::string accessToken;
    const json::Field fields[] = {{"access_token", json::into(accessToken)}};
    (void)json::decodeFirstValue(answer->body, fields);  // only a non-empty token counts
    if (accessToken.empty())
        return fail("token vazio");
    return accessToken;
}

Result<HostRegistration> apiRegisterHost(const std::string& token, const std::string& hwID,
                                         const std::string& name, const std::string& mode,
                                         double reservedGB, double upMbps, double downMbps) {
    json::Object body;
    body.add("hardware_id", hwID)
        .add("name", name)
        .add("mode", mode)
        .add("reserved_gb", reservedGB)
        .add("agent_version", layout().agentVersion);
    body.add("cpu_model", hardware::GetCPUName());
    body.add("ram_gb", hardware::GetRAMGB());
    if (upMbps > 0)
        body.add("install_upload_mbps", upMbps);
    if (downMbps > 0)
        body.add("install_download_mbps", downMbps);
    body.sortByName();

    auto answer = callService(
        sharedServiceClient(),
        {.method = "POST",
         .url = layout().apiBase + "/hosts/register",
         .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
         .body = json::writeCompact(body)},
        {200, 201});
    if (!answer)
        return fail(answer.error());
    if (answer->status != 200 && answer->status != 201)
        return fail(statusRecusado(answer->status));
    HostRegistration registration;
    const json::Field fields[] = {{"host_id", json::into(registration.hostID)},
                                  {"host_token", json::into(registration.hostToken)}};
    (void)json::decodeFirstValue(answer->body, fields);  // only a non-empty host id counts
    if (registration.hostID.empty())
        return fail("host_id vazio");
    return registration;
}

}  // namespace quelvar
