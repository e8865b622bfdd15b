// Calls to the service's API and to the agent's local endpoint: one request, its status, and the
// answer's body read only when the status is one the caller accepts.
#pragma once

#include <chrono>
#include <initializer_list>
#include <span>
#include <string>

#include "base/json_reader.hpp"
#include "platform/http_client.hpp"

namespace quelvar {

// The process-wide client that the account and registration calls share. The service API sets
// no limit of its own for them; a wizard must never hang on a silent network, so each call gets
// one minute.
platform::HttpClient& sharedServiceClient();
inline constexpr std::chrono::seconds kServiceCallLimit{60};

struct ServiceAnswer {
    int status = 0;
    std::string body;  // read only for accepted statuses
};

// Sends the request; reads the body when the status is one of `accepted`. An error only when no
// answer arrived (or its body broke off).
Result<ServiceAnswer> callService(platform::HttpClient& client,
                                  const platform::HttpRequest& request,
                                  std::initializer_list<int> accepted);

// A request whose answer must be 200 with a JSON object, decoded into `fields`. An error names
// the status ("status 503"), the failed call, or what failed to decode.
Status fetchJson(platform::HttpClient& client, const platform::HttpRequest& request,
                 std::span<const json::Field> fields);

}  // namespace quelvar
