#include "setup/http_listener.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "setup/progress.hpp"
#include "support/http_client.hpp"

using namespace std::chrono_literals;

namespace quelvar::http {
namespace {

// A handler that streams one event, then waits to be released before the next one.
class GatedStream {
  public:
    void operator()(Request&, ResponseWriter& w) {
        openProgressStream(w);
        sseWrite(w, "Autenticando conta...");
        std::unique_lock lock(mu_);
        released_.wait_for(lock, 20s, [this] { return open_; });
        lock.unlock();
        sseWrite(w, "COMPLETE");
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        released_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable released_;
    bool open_ = false;
};

TEST(HttpListener, StreamEventsArriveOneByOneAsTheyAreSent) {
    auto gate = std::make_shared<GatedStream>();
    Listener listener([gate](Request& r, ResponseWriter& w) { (*gate)(r, w); });
    const int port = test::freePort();
    ASSERT_TRUE(listener.bind(port).has_value());
    std::thread serving([&] { listener.serve(); });

    test::StreamClient client(port, "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(client.waitFor("data: Autenticando conta...\n\n", 5s)) << client.received();
    EXPECT_NE(client.received().find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_NE(client.received().find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_EQ(client.received().find("COMPLETE"), std::string::npos);
    gate->release();
    ASSERT_TRUE(client.waitFor("data: COMPLETE\n\n", 5s));
    EXPECT_TRUE(client.waitFor("\r\n0\r\n\r\n", 5s));  // the stream ends with the handler
    client.close();
    listener.shutdown(3s);
    serving.join();
}

TEST(HttpListener, ShutdownWithAStreamOpenReturnsWithinTheGrace) {
    auto gate = std::make_shared<GatedStream>();
    Listener listener([gate](Request& r, ResponseWriter& w) { (*gate)(r, w); });
    const int port = test::freePort();
    ASSERT_TRUE(listener.bind(port).has_value());
    std::thread serving([&] { listener.serve(); });
    test::StreamClient stream(port, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(stream.waitFor("Autenticando", 5s));
    test::StreamClient idle(port, "");  // connected, never sends a request

    const auto started = std::chrono::steady_clock::now();
    listener.shutdown(1s);
    const auto took = std::chrono::steady_clock::now() - started;
    serving.join();
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(idle.waitForClose(3s));  // idle connections are closed
    // The stream outlives the grace; it ends once its operation does.
    gate->release();
    EXPECT_TRUE(stream.waitForClose(5s));
}

TEST(HttpListener, ShutdownWithNothingActiveReturnsAtOnce) {
    Listener listener([](Request&, ResponseWriter& w) { w.write("ok"); });
    const int port = test::freePort();
    ASSERT_TRUE(listener.bind(port).has_value());
    std::thread serving([&] { listener.serve(); });
    EXPECT_EQ(test::request(port, "GET", "/").body, "ok");
    const auto started = std::chrono::steady_clock::now();
    listener.shutdown(3s);
    serving.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(HttpListener, AuthorisedBodiesAreReadOnDemandAndBounded) {
    Listener listener([](Request& r, ResponseWriter& w) {
        const auto body = r.readBody();
        w.write(body ? "got " + std::to_string(body->size()) : "refused");
    });
    const int port = test::freePort();
    ASSERT_TRUE(listener.bind(port).has_value());
    std::thread serving([&] { listener.serve(); });
    EXPECT_EQ(test::request(port, "POST", "/", {}, std::string(1000, 'x')).body, "got 1000");
    // An announced body over the bound is refused without being read.
    const std::string tooLong =
        test::rawExchange(port, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                    std::to_string(Listener::kMaxBodyBytes + 1) + "\r\n\r\nxx");
    EXPECT_EQ(test::parseAnswer(tooLong).body, "refused");
    listener.shutdown(3s);
    serving.join();
}

TEST(HttpListener, APortInUseCannotBeBoundTwice) {
    Listener first([](Request&, ResponseWriter&) {});
    Listener second([](Request&, ResponseWriter&) {});
    const int port = test::freePort();
    ASSERT_TRUE(first.bind(port).has_value());
    EXPECT_FALSE(second.bind(port).has_value());
}

}  // namespace
}  // namespace quelvar::http
