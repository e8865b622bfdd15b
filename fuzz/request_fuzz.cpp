// Bytes as a request reaches the listener: the head is parsed as the listener parses it, the
// rest is the body, and the request goes through the route table with its token check. Whatever
// the bytes, the program must not fail, and without the token no handler behind the check may
// run: the only answers are the refusals (of a foreign Host, or of a missing token), "not
// found", the health answer and the cross-origin preflight's empty one. The server is never bound
// here, so its port is 0, and the seeds name their host "127.0.0.1:0" to get past the Host check.
#include <string>
#include <string_view>

#include "fuzz_target.hpp"
#include "http/request_head.hpp"
#include "setup/layout/layout.hpp"
#include "setup/wizard/server.hpp"
#include "support/recording_writer.hpp"

namespace {

using namespace quelvar;

const std::string kToken(64, 'a');

Server& server() {
    static State state;
    static Server instance(state, kToken);
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // With the token, handlers would act on this machine (log in, install): out of scope here.
    if (bytes.find(kToken) != std::string_view::npos)
        return 0;
    layout().setupLogPath = "/dev/null";
    std::size_t headLength = 0;
    auto request = http::parseRequestHead(bytes, &headLength);
    if (!request || http::queryValue(request->rawQuery, "token") == kToken)
        return 0;
    const std::string body(bytes.substr(headLength));
    bool bodyRead = false;
    request->readBody = [&] {
        bodyRead = true;
        return Result<std::string>(body);
    };
    test::RecordingWriter answer;
    server().serveHTTP(*request, answer);
    const int status = answer.status == 0 ? 200 : answer.status;
    using quelvar::fuzz::require;
    require(!bodyRead || request->path == "/health", "a body is read only behind the token");
    switch (status) {
        case 400:
            require(!request->headers.has("Host"), "only a request without Host is malformed");
            break;
        case 421:
            require(request->headers.get("Host") != "127.0.0.1:0", "the own host is served");
            break;
        case 401:
            require(answer.body == "unauthorized\n", "the refusal says only that");
            break;
        case 404:
            break;
        case 204:
            require(request->method == "OPTIONS", "only a preflight has an empty answer");
            break;
        case 200:
            require(request->path == "/health", "only /health answers without the token");
            break;
        default:
            quelvar::fuzz::broken("an answer other than refusal, not found, health or preflight");
    }
    return 0;
}
