// The native build's HTTP client, on libcurl: one easy handle per request, so that any number of
// tasks can share a client.
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <mutex>

namespace quelvar::platform {

// send only reads the options and keeps everything else in local variables, so simultaneous
// requests share no changing state.
struct HttpClient::Impl {
    HttpClientOptions options;
};

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the curl callbacks need to know about one request. It lives on the stack of send and only
// borrows its pointers, which is enough because the callbacks run inside curl_easy_perform.
struct Transfer {
    CURL* easy = nullptr;
    const HttpRequest* request = nullptr;
    const HttpResponseHandler* handler = nullptr;
    bool statusSeen = false;
    bool stoppedByHandler = false;
    int status = 0;

    // Hands the status to the handler once; false when it wants no body.
    bool deliverStatus() {
        // Later chunks of the body repeat the first answer without calling onStatus again.
        if (statusSeen)
            return !stoppedByHandler;
        statusSeen = true;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        status = static_cast<int>(code);
        if (!handler->onStatus(status))
            stoppedByHandler = true;
        return !stoppedByHandler;
    }
};

// Returning a count other than `bytes` makes curl end with CURLE_WRITE_ERROR; stoppedByHandler
// lets send tell this deliberate stop from a real failure.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (!transfer->deliverStatus())
        return 0;
    if (!transfer->handler->onBody(std::string_view(data, bytes))) {
        transfer->stoppedByHandler = true;
        return 0;  // ends the transfer
    }
    return bytes;
}

// Lets bodySource fill curl's buffer directly; a result of 0 tells curl that the body is complete.
size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->request->bodySource(std::span<char>(buffer, size * count));
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>(Impl{options})) {
    initialiseOnce();
}

HttpClient::~HttpClient() = default;

Result<int> HttpClient::send(const HttpRequest& request, const HttpResponseHandler& handler) {
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        return fail("curl_easy_init failed");
    Transfer transfer{.easy = easy.get(), .request = &request, .handler = &handler};
    char errorText[CURL_ERROR_SIZE] = {};

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    // Limits the whole transfer, body included, and not just the connection; curl reads 0 as no
    // limit.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->options.timeout.count()));
    // "*" matches every host, so proxies set in the environment are bypassed too.
    if (impl_->options.direct)
        curl_easy_setopt(e, CURLOPT_NOPROXY, "*");

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&](const std::string& line) {
        // Appending to an empty list returns a new head, so ownership is released to curl and the
        // returned head taken back.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    bool contentType = false;
    for (const auto& [name, value] : request.headers) {
        addHeader(name + ": " + value);
        // Header names ignore case, so "content-type" from the caller also counts.
        contentType = contentType || strcasecmp(name.c_str(), "Content-Type") == 0;
    }
    // A name with a colon and no value tells curl to leave out a header it would add itself.
    addHeader("Expect:");  // no waiting for "100 Continue" before a body
    if (!contentType)
        addHeader("Content-Type:");  // curl would invent one for a POST

    if (request.bodySource) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, &transfer);
        // The length of a streamed body is not known in advance, so it goes out in chunks.
        addHeader("Transfer-Encoding: chunked");
    } else if (request.method == "POST" || !request.body.empty()) {
        // The size must be set before COPYPOSTFIELDS, which copies that many bytes; without it
        // curl would stop at the first zero byte.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    }
    // Changes only the verb: a PUT with a body is set up as a POST above and goes out as PUT.
    if (request.method != "GET" && request.method != "POST") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // curl keeps the pointer without copying the list, so `headers` has to live until the transfer
    // ends.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode result = curl_easy_perform(e);
    // An HTTP error is still an answer: a 404 returns 404 as the value, and only a failed transfer
    // becomes an Error.
    if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && transfer.stoppedByHandler)) {
        transfer.deliverStatus();  // an answer without a body
        return transfer.status;
    }
    // curl does not fill the buffer for every failure; the general text for the code stands in
    // when it is empty.
    const std::string detail = errorText[0] ? errorText : curl_easy_strerror(result);
    return fail(request.method + " " + request.url + ": " + detail);
}

}  // namespace quelvar::platform
