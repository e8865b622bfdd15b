#include "http/listener.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "setup/wizard/progress.hpp"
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

// A listener whose limits are short enough to watch them act.
struct TightListener {
    explicit TightListener(Handler handler, std::size_t places = 4)
        : listener(std::move(handler),
                   Listener::Limits{
                       .maxConnections = places, .headTimeout = 300ms, .idleTimeout = 600ms}) {
        EXPECT_TRUE(listener.bind(port).has_value());
        serving = std::thread([this] { listener.serve(); });
    }
    ~TightListener() {
        listener.shutdown(3s);
        serving.join();
    }
    Listener listener;
    const int port = test::freePort();
    std::thread serving;
};

TEST(HttpListener, SilentConnectionsNeitherCrowdOutRequestsNorLinger) {
    TightListener tight([](Request&, ResponseWriter& w) { w.write("ok"); });
    std::vector<std::unique_ptr<test::StreamClient>> silent;
    for (int i = 0; i < 12; ++i) {
        silent.push_back(std::make_unique<test::StreamClient>(tight.port, ""));
    }
    // A head that never ends is as silent as none.
    silent.push_back(std::make_unique<test::StreamClient>(tight.port, "GET / HTTP/1.1\r\nHo"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(test::request(tight.port, "GET", "/").body, "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 250ms);
    for (const auto& client : silent)
        EXPECT_TRUE(client->waitForClose(2s));
}

TEST(HttpListener, IdleKeepAliveConnectionsCloseAfterTheirLimit) {
    TightListener tight([](Request&, ResponseWriter& w) { w.write("ok"); });
    test::StreamClient client(tight.port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(client.waitFor("\r\n\r\nok", 2s));
    // Longer than a head may take, within the idle limit: the connection still serves.
    std::this_thread::sleep_for(400ms);
    const std::size_t firstAnswer = client.received().size();
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(client.waitFor("\r\n\r\nok", 2s, firstAnswer)) << client.received();
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.waitForClose(3s));
    EXPECT_GE(std::chrono::steady_clock::now() - answered, 500ms);
}

// A browser keeps its connections open after their answers: they wait like any quiet one, and a
// full listener closes one of them for a newcomer instead of refusing it as busy.
TEST(HttpListener, AnsweredKeepAliveConnectionsGiveWayToANewRequest) {
    TightListener tight([](Request&, ResponseWriter& w) { w.write("ok"); });
    std::vector<std::unique_ptr<test::StreamClient>> kept;
    for (int i = 0; i < 4; ++i) {
        kept.push_back(
            std::make_unique<test::StreamClient>(tight.port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_TRUE(kept.back()->waitFor("\r\n\r\nok", 2s));
    }
    // A connection whose answer has just arrived may not have been let go yet: a newcomer then
    // finds every place running and is refused, which is right. Once let go, it gives way.
    test::HttpAnswer answer;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    do {
        answer = test::request(tight.port, "GET", "/");
    } while (answer.status != 200 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(answer.status, 200) << answer.raw;
    EXPECT_EQ(answer.body, "ok");
}

TEST(HttpListener, RunningRequestsAreNeverCutAndHoldTheirPlaces) {
    auto gate = std::make_shared<GatedStream>();
    TightListener tight(
        [gate](Request& r, ResponseWriter& w) {
            if (r.path == "/body") {
                const auto body = r.readBody();
                return (void)w.write(body ? "got " + *body : "refused");
            }
            (*gate)(r, w);
        },
        2);
    test::StreamClient stream(tight.port, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(stream.waitFor("Autenticando", 2s));
    // A body that comes slower than any head may: once its handler runs, it is waited for.
    test::StreamClient slow(tight.port,
                            "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nab");
    std::this_thread::sleep_for(400ms);
    // Both places are taken by running requests: a third connection is refused at once, and
    // reads its refusal even with a request body it never got to send whole.
    const std::string refused = test::rawExchange(
        tight.port,
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(20000, 'x'),
        2s);
    EXPECT_EQ(test::parseAnswer(refused).status, 503) << refused;
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(slow.send("cd"));
    EXPECT_TRUE(slow.waitFor("got abcd", 2s)) << slow.received();
    // The stream outlived both limits and still ends whole.
    gate->release();
    EXPECT_TRUE(stream.waitFor("data: COMPLETE\n\n", 2s));
    EXPECT_TRUE(stream.waitFor("\r\n0\r\n\r\n", 2s));
}

// An answer given without reading the request's body closes its connection a moment later, so
// that the client can read it first. Such connections hold no place while they wait: a client
// sending one request after another, each on a new connection, is answered every time.
TEST(HttpListener, ConnectionsThatOnlyWaitToCloseHoldNoPlace) {
    TightListener tight(
        [](Request&, ResponseWriter& w) {
            w.writeHeader(401);
            w.write("unauthorized\n");
        },
        2);
    const std::string request =
        "POST /api/install HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n" +
        std::string(4096, 'x');
    for (int i = 0; i < 12; ++i) {
        const std::string answer = test::rawExchange(tight.port, request, 2s);
        ASSERT_EQ(test::parseAnswer(answer).status, 401) << "request " << i << ": " << answer;
    }
}

// A keep-alive client sends its next request only after the whole answer: an answer split into
// small sends would stall each request on the client's delayed acknowledgement (40 ms on
// Linux, up to 200 ms on Windows).
TEST(HttpListener, KeepAliveAnswersLeaveWithoutWaiting) {
    TightListener tight([](Request&, ResponseWriter& w) {
        w.header().set("Content-Type", "application/json");
        w.write(R"({"status":"ok"})");
    });
    test::StreamClient client(tight.port, "");
    const std::string body = R"({"status":"ok"})";
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {
        const std::size_t from = client.received().size();
        ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_TRUE(client.waitFor(body, 2s, from)) << "answer " << i;
    }
    // 30 delayed acknowledgements would take well over a second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 600ms);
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
