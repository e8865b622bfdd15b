// One call to the service or to the agent, through a shared client.
#include "setup/client/call.hpp"

#include <algorithm>
#include <vector>

#include "base/text_format.hpp"

namespace quelvar {

// Sends one HTTP request and gathers its status and body through callbacks, with a JSON step on
// top. callService hands back an unaccepted status as a result, not as an error, so its callers
// look at the status themselves; fetchJson does that before it decodes.
platform::HttpClient& sharedServiceClient() {
    static platform::HttpClient client({.timeout = kServiceCallLimit});
    return client;
}

Result<ServiceAnswer> callService(platform::HttpClient& client,
                                  const platform::HttpRequest& request,
                                  std::initializer_list<int> accepted) {
    // Answers the program reads are small JSON objects; anything far larger is not one.
    constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;
    const std::vector<int> statuses(accepted);
    ServiceAnswer answer;
    const auto sent =
        client.send(request, {.onStatus =
                                  [&](int status) {
                                      answer.status = status;
                                      return std::find(statuses.begin(), statuses.end(), status) !=
                                             statuses.end();
                                  },
                              .onBody =
                                  [&](std::string_view piece) {
                                      answer.body.append(piece);
                                      return answer.body.size() <= kBodyLimit;
                                  }});
    // No answer is the network's or the service's fault: worth retrying.
    if (!sent)
        return fail(Error(sent.error()).classified(FailureClass::kUnreachable));
    return answer;
}

Status fetchJson(platform::HttpClient& client, const platform::HttpRequest& request,
                 std::span<const json::Field> fields) {
    auto answer = callService(client, request, {200});
    if (!answer)
        return fail(answer.error());
    // A 503 gets this far as a successful call with its body unread, so it must be turned into an
    // error before decoding.
    if (answer->status != 200)
        return fail(sprintf("status %d", answer->status));
    return json::decodeFirstValue(answer->body, fields);
}

}  // namespace quelvar
