// The same cases run against the client of each platform (WinHTTP under Wine, libcurl natively).
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_server.hpp"

using namespace std::chrono_literals;

namespace quelvar::platform {
namespace {

// Drives HttpClient against scripted servers and checks what reaches the server, what comes back
// through the handler callbacks, and how long a send takes when it is cut short or fails. A send
// yields either a status or an error, and 404 or 500 counts as a status. Collected records what
// the callbacks deliver; its handler() captures this, so the object must stay alive and in place
// until the send returns. Server lambdas that write to a test's locals do so by reference, so
// those locals are declared before the server and outlive it.
struct Collected {
    std::vector<int> statuses;
    std::string body;
    HttpResponseHandler handler() {
        return {.onStatus =
                    [this](int s) {
                        statuses.push_back(s);
                        return true;
                    },
                .onBody =
                    [this](std::string_view piece) {
                        body.append(piece);
                        return true;
                    }};
    }
};

TEST(HttpClientTest, DeliversStatusAndStreamedBody) {
    test::FakeServer server([](http::Request& r, http::ResponseWriter& w) {
        w.header().set("Content-Type", "text/plain");
        w.writeHeader(r.path == "/missing" ? 404 : 200);
        for (int i = 0; i < 100; ++i) {
            // Each piece is 1000 copies of one letter, so an offset in the body tells which piece
            // it came from.
            w.write(std::string(1000, static_cast<char>('a' + i % 26)));
            w.flush();
        }
    });
    HttpClient client({.timeout = 10s});
    Collected ok;
    const auto status = client.send({.url = server.url("/x")}, ok.handler());
    ASSERT_TRUE(status.has_value()) << status.error().text();
    EXPECT_EQ(*status, 200);
    // Comparing the whole vector also proves that onStatus ran exactly once.
    EXPECT_EQ(ok.statuses, std::vector<int>{200});
    ASSERT_EQ(ok.body.size(), 100000u);
    // Offset 25000 is the start of piece 25, and 'a' + 25 % 26 is 'z'; a lost or reordered piece
    // would shift the letter.
    EXPECT_EQ(ok.body.substr(25000, 3), "zzz");
    Collected missing;
    // value_or(0) turns a failed send into 0, which can't match an expected status. The 404 must
    // still deliver its full body.
    EXPECT_EQ(client.send({.url = server.url("/missing")}, missing.handler()).value_or(0), 404);
    EXPECT_EQ(missing.body.size(), 100000u);
}

TEST(HttpClientTest, SendsMethodHeadersAndBodyAsGiven) {
    std::string seen;
    test::FakeServer server([&](http::Request& r, http::ResponseWriter& w) {
        // A "-" stands for an absent header and "?" for a body that could not be read, so neither
        // can pass for an empty value.
        seen = r.method + " " + r.path + " " + r.headers.get("Content-Type").value_or("-") + " " +
               r.headers.get("Authorization").value_or("-") + " " + r.readBody().value_or("?");
        w.writeHeader(201);
    });
    HttpClient client({.timeout = 10s});
    const std::string body = "{\"email\":\"a@b\",\"password\":\"p\\\"\\\\ \\u00e7\"}";
    const auto status = client.send(
        {.method = "POST",
         .url = server.url("/auth/login"),
         .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0k"}},
         .body = body});
    EXPECT_EQ(status.value_or(0), 201);
    EXPECT_EQ(seen, "POST /auth/login application/json Bearer t0k " + body);
    client.send({.method = "POST", .url = server.url("/empty")});
    // The line ends in a space because the body was read as empty; the client must not add a
    // Content-Type of its own.
    EXPECT_EQ(seen, "POST /empty - - ");
}

TEST(HttpClientTest, HandlerCanDeclineTheBodyOrStopReading) {
    test::FakeServer server([](http::Request&, http::ResponseWriter& w) {
        w.writeHeader(500);
        // An endless body: only a client that stops reading gets out.
        const std::string piece(64 * 1024, 'x');
        for (int i = 0; i < 100000 && w.write(piece); ++i)
            w.flush();
    });
    HttpClient client({.timeout = 20s});
    const auto started = std::chrono::steady_clock::now();
    // Declining the body is not a failure: the send still returns the 500 it received.
    const auto declined = client.send(
        {.url = server.url()}, {.onStatus = [](int) { return false; },
                                .onBody =
                                    [](std::string_view) {
                                        ADD_FAILURE() << "body read after the status was declined";
                                        return true;
                                    }});
    EXPECT_EQ(declined.value_or(0), 500);
    std::size_t got = 0;
    const auto stopped = client.send({.url = server.url()}, {.onBody = [&](std::string_view piece) {
                                         got += piece.size();
                                         // Returns false on the piece that brings the total to
                                         // 200000 or more, so got may overshoot by part of a
                                         // piece.
                                         return got < 200000;
                                     }});
    EXPECT_EQ(stopped.value_or(0), 500);
    EXPECT_GE(got, 200000u);
    // Covers both sends together and stays below the 20s timeout, so neither can have ended by
    // timing out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(HttpClientTest, NoListenerFailsAtOnce) {
    const int port = test::freePortRange(1);
    HttpClient client({.timeout = 10s, .direct = true});
    const auto started = std::chrono::steady_clock::now();
    const auto status =
        client.send({.url = "http://127.0.0.1:" + std::to_string(port) + "/api/status"});
    EXPECT_FALSE(status.has_value());
    // Half the client's timeout, so the failure must come from the connection attempt and not from
    // the limit running out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(HttpClientTest, TheLimitCoversWaitingForHeadersAndForTheBody) {
    test::FakeServer silent([](http::Request& r, http::ResponseWriter& w) {
        if (r.path == "/headers-then-stall") {
            w.writeHeader(200);
            w.write("partial");
            w.flush();
        }
        // Outlasts both the client's 1s limit and the 3s bound below, so a client that waited for
        // the server to finish would fail the test.
        std::this_thread::sleep_for(4s);
    });
    HttpClient client({.timeout = 1s, .direct = true});
    for (const char* path : {"/no-answer", "/headers-then-stall"}) {
        SCOPED_TRACE(path);
        const auto started = std::chrono::steady_clock::now();
        const auto status = client.send({.url = silent.url(path)});
        const auto took = std::chrono::steady_clock::now() - started;
        // On the second path a 200 and part of the body were already sent, yet the send must still
        // report an error.
        EXPECT_FALSE(status.has_value());
        // Shows that the client really waited; the 100ms below the limit leaves room for timer
        // differences.
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, 3s);
    }
}

#ifndef _WIN32
// Wine's WinHTTP cannot send a streamed body (the data never reaches the server), so this runs
// natively only; the Windows upload code is small enough to check by reading.
TEST(HttpClientTest, StreamsABodyOfUnknownLength) {
    std::size_t received = 0;
    test::FakeServer server([&](http::Request& r, http::ResponseWriter& w) {
        received = r.readBody().value_or("").size();
        w.writeHeader(200);
    });
    HttpClient client({.timeout = 10s});
    std::size_t left = 1'000'000;
    const auto status = client.send({.method = "POST",
                                     .url = server.url("/speedtest/upload"),
                                     .headers = {{"Content-Type", "application/octet-stream"}},
                                     .bodySource = [&](std::span<char> buffer) {
                                         // Once left is 0 this returns 0, the only sign of the end
                                         // that the source gives. With a 300,000-byte buffer the
                                         // calls would return 300,000 three times, then 100,000,
                                         // then 0.
                                         const std::size_t n = std::min(buffer.size(), left);
                                         std::fill_n(buffer.data(), n, '\0');
                                         left -= n;
                                         return n;
                                     }});
    EXPECT_EQ(status.value_or(0), 200);
    EXPECT_EQ(received, 1'000'000u);
}
#endif

}  // namespace
}  // namespace quelvar::platform
