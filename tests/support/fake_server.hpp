#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "http/listener.hpp"
#include "support/http_client.hpp"

namespace quelvar::test {

// A local HTTP server for tests, on a free loopback port, built on the program's own listener.
class FakeServer {
  public:
    explicit FakeServer(http::Handler handler)
        : listener_(std::make_unique<http::Listener>(std::move(handler))) {
        for (;;) {
            port_ = freePortRange(1);
            if (listener_->bind(port_))
                break;
        }
        serving_ = std::thread([this] { listener_->serve(); });
    }
    ~FakeServer() {
        release();
        listener_->shutdown(std::chrono::seconds(3));
        serving_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Blocks a handler until the test releases it (for servers that stall).
    void holdUntilReleased() {
        std::unique_lock lock(mu_);
        released_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        released_.notify_all();
    }

  private:
    std::unique_ptr<http::Listener> listener_;
    std::thread serving_;
    int port_ = 0;
    std::mutex mu_;
    std::condition_variable released_;
    bool open_ = false;
};

}  // namespace quelvar::test
