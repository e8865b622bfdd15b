#pragma once

#include <atomic>
#include <string>

#include "support/fake_server.hpp"

namespace quelvar::test {

// The service's speed-test endpoints: an endless download and an upload sink that counts.
class SpeedService {
  public:
    SpeedService()
        : server_([this](http::Request& r, http::ResponseWriter& w) {
              if (r.path == "/speedtest/download") {
                  w.header().set("Content-Type", "application/octet-stream");
                  const std::string piece(64 * 1024, 'x');
                  // 100 MB at most, as the service sends for mb=100; stops when the client goes.
                  for (int i = 0; i < 1526 && w.write(piece); ++i)
                      w.flush();
              } else if (r.path == "/speedtest/upload") {
                  received += r.discardBody().value_or(0);
                  w.writeHeader(200);
                  w.write("{}");
              } else {
                  w.writeHeader(404);
              }
          }) {}
    std::string url() const { return server_.url(); }
    std::atomic<std::uint64_t> received{0};

  private:
    FakeServer server_;
};

}  // namespace quelvar::test
