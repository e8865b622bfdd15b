// A minimal HTTP client for tests, speaking to servers on 127.0.0.1 over real sockets.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelvar::test {

struct HttpAnswer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;                                          // de-chunked
    std::string raw;                                           // every byte received

    std::optional<std::string> header(const std::string& name) const;
};

// Sends the bytes of a request as they are and reads until the server closes the connection
// (or the time is up). Requests should carry "Connection: close".
std::string rawExchange(int port, const std::string& request,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// Parses one answer from raw bytes; status 0 when they hold none.
HttpAnswer parseAnswer(const std::string& raw);

// One request with "Connection: close"; headers are "Name: value" lines without line breaks.
HttpAnswer request(int port, const std::string& method, const std::string& target,
                   const std::vector<std::string>& headers = {}, const std::string& body = {});

// A connection read incrementally, for progress streams.
class StreamClient {
  public:
    StreamClient(int port, const std::string& rawRequest);
    ~StreamClient();
    // Reads until `needle` has arrived (at or after byte `from` of what was received) or the
    // time is up; returns whether it arrived.
    bool waitFor(const std::string& needle, std::chrono::milliseconds limit, std::size_t from = 0);
    // Reads until the server closes or the time is up; returns whether it closed.
    bool waitForClose(std::chrono::milliseconds limit);
    const std::string& received() const { return received_; }
    // What went wrong on the connection, if anything did: "connect: ...", "send: ..." or
    // "read: ..." (a plain close by the server is no error).
    const std::string& error() const;
    // Sends more bytes on the connection; false when they could not be sent.
    bool send(const std::string& bytes);
    void close();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    std::string received_;
};

// A port of 127.0.0.1 on which nothing listens right now.
int freePort();

// The first of `count` consecutive free ports, outside the range the system hands out for
// outgoing connections, so that tests running side by side do not take each other's ports.
int freePortRange(int count);

}  // namespace quelvar::test
