// A plain HTTP/1.1 server on one loopback port: synchronous, one thread per connection, with
// no time limit of any kind, so a progress stream lasts as long as its operation. Keep-alive is
// honoured; a request whose body the handler did not read ends its connection (the body is
// never read on the handler's behalf).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/error.hpp"
#include "setup/http_exchange.hpp"
#include "setup/text_format.hpp"

namespace quelvar::http {

using Handler = std::function<void(Request&, ResponseWriter&)>;

class Listener {
  public:
    // Request bodies are bounded far above any real request.
    static constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

    explicit Listener(Handler handler);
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
