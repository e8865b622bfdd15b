// The HTTP client behind the platform boundary: the system's TLS, certificate store and proxy
// settings on Windows (WinHTTP); libcurl in the native test build.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace quelvar::platform {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent with its length announced, unless bodySource is set.
    std::string body;
    // A body of unknown length, sent with chunked transfer coding: fills the buffer and returns
    // how many bytes it placed; 0 ends the body.
    std::function<std::size_t(std::span<char>)> bodySource;
};

struct HttpClientOptions {
    // Overall limit of one request, from its start: connecting, sending, the answer's headers
    // and reading its body. Zero means no limit.
    std::chrono::milliseconds timeout{0};
    // Never through a proxy (calls to loopback).
    bool direct = false;
};

// What the caller does with an answer as it arrives.
struct HttpResponseHandler {
    // Called once, with the status; false closes the answer without reading its body.
    std::function<bool(int status)> onStatus = [](int) { return true; };
    // Called for each piece of the body; false stops reading and closes the answer.
    std::function<bool(std::string_view piece)> onBody = [](std::string_view) { return true; };
};

class HttpClient {
  public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and hands the answer to `handler`. Returns the status once the answer
    // has been read (or closed by the handler); an error when no answer arrived, the limit
    // passed, or the body broke off. The answer is closed on every path. Safe to call from
    // several tasks at once.
    Result<int> send(const HttpRequest& request, const HttpResponseHandler& handler = {});

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quelvar::platform
