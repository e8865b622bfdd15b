// A plain HTTP/1.1 server on one loopback port. One thread accepts and waits for the bytes of
// every connection; a connection gets a thread of its own, which reads and answers synchronously,
// only from its request's first byte to the end of its answers, so a connection that says nothing
// costs no thread. Every local process can reach it, so what waits on a client is bounded: the
// number of connections, the time a request head may take to arrive and the time a connection may
// sit idle between requests. Once a handler runs nothing is timed, so a progress stream lasts as
// long as its operation and a slow body is read as slowly as it comes. Keep-alive is honoured; a
// request whose body the handler did not read ends its connection (the body is never read on the
// handler's behalf). Answers leave at once: no delay waits for the client's acknowledgement.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "http/exchange.hpp"

namespace quelvar::http {

using Handler = std::function<void(Request&, ResponseWriter&)>;

class Listener {
  public:
    // Request bodies are bounded far above any real request.
    static constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

    struct Limits {
        // A few dozen: far above what a browser opens to one host, far below what would strain
        // the process. A full listener makes room by closing the connection that has waited
        // longest for bytes, and refuses the new one when every connection has a request
        // running. A newcomer that has sent nothing, amid quiet connections all younger than a
        // second (clients that reconnect as fast as they are closed), is closed instead.
        std::size_t maxConnections = 32;
        // From the connection's first byte (or its opening) to the head's last byte.
        Duration headTimeout = std::chrono::seconds(10);
        // Between the end of one answer and the next request's first byte.
        Duration idleTimeout = std::chrono::seconds(60);
    };

    explicit Listener(Handler handler) : Listener(std::move(handler), Limits{}) {}
    Listener(Handler handler, Limits limits);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Opens a listener on 127.0.0.1:port (or another local address, for test tools), shared
    // with no other socket. Test tools that restart on a fixed port may let it take a port
    // whose old connections still linger (TIME_WAIT); the program never does.
    enum class Lingering { kRefuse, kTake };
    Status bind(int port, std::string_view address = "127.0.0.1",
                Lingering lingering = Lingering::kRefuse);
    // Accepts and serves connections until shutdown(); returns when accepting has stopped.
    void serve();
    // Stops accepting, closes idle connections and waits for active ones, at most `grace`.
    void shutdown(Duration grace);

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace quelvar::http
