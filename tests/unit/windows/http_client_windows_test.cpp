// What the WinHTTP client must do beyond the portable cases: readable errors, URLs passed on
// whole, answers taken as they come, and one client shared by several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.hpp"
#include "support/fake_server.hpp"

using namespace std::chrono_literals;

namespace quelvar::platform {
namespace {

// The ASSERT returns from this helper alone, so a caller that goes on to read the error must check
// the result again.
void expectReadableError(const Result<int>& result, const std::string& prefix) {
    ASSERT_FALSE(result.has_value()) << "status " << *result;
    const std::string& text = result.error().text();
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_GT(text.size(), prefix.size() + 5) << "no reason given: " << text;
    // WinHTTP's own codes lie in the 12000s, so a message that fell back to a number, such as
    // "error 12029", would contain this text.
    EXPECT_EQ(text.find("error 1"), std::string::npos) << "a bare code, not a text: " << text;
    EXPECT_NE(text.back(), '\n') << text;
    EXPECT_NE(text.back(), '\r') << text;
}

TEST(HttpClientWindows, ErrorsNameTheRequestAndTheCause) {
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(test::freePortRange(1)) + "/api/status";
    HttpClient client({.timeout = 5s, .direct = true});
    // The three fail for different reasons: nothing is expected to listen on the free port, the
    // scheme is not HTTP, and the last has no URL form at all. The error must begin with the
    // method and the URL as given in each case.
    for (const std::string& url :
         {refused, std::string("ftp://127.0.0.1/file"), std::string("not a url")}) {
        SCOPED_TRACE(url);
        expectReadableError(client.send({.method = "DELETE", .url = url}), "DELETE " + url + ": ");
    }
}

TEST(HttpClientWindows, APassedLimitIsNamedInTheError) {
    // The handler sleeps for 3 s against a limit of 700 ms, so the limit passes well before an
    // answer is written.
    test::FakeServer silent(
        [](http::Request&, http::ResponseWriter&) { std::this_thread::sleep_for(3s); });
    HttpClient client({.timeout = 700ms, .direct = true});
    const std::string url = silent.url("/slow");
    const auto status = client.send({.url = url});
    expectReadableError(status, "GET " + url + ": ");
    if (!status) {
        EXPECT_NE(status.error().text().find("700 ms"), std::string::npos) << status.error().text();
    }
}

TEST(HttpClientWindows, PathAndQueryReachTheServerAsWritten) {
    std::string seen;
    test::FakeServer server([&](http::Request& r, http::ResponseWriter& w) {
        seen = r.path + "|" + r.rawQuery;
        w.writeHeader(204);
    });
    const std::pair<std::string, std::string> cases[] = {
        {"/speedtest/download?bytes=1000&x=%20y", "/speedtest/download|bytes=1000&x=%20y"},
        {"", "/|"},
    };
    HttpClient client({.timeout = 5s, .direct = true});
    for (const auto& [suffix, expected] : cases) {
        // Cleared so that a request that never arrives cannot pass on the previous case's value.
        seen.clear();
        EXPECT_EQ(client.send({.url = server.url(suffix)}).value_or(0), 204) << suffix;
        // The query must keep its %20 undecoded, and a URL that ends after the port must ask for
        // "/" with an empty query.
        EXPECT_EQ(seen, expected);
    }
}

TEST(HttpClientWindows, RedirectsAndCookiesAreLeftToTheCaller) {
    std::atomic<int> followed{0};
    std::string cookie;
    test::FakeServer server([&](http::Request& r, http::ResponseWriter& w) {
        if (r.path == "/start") {
            w.header().set("Location", "/elsewhere");
            w.header().set("Set-Cookie", "session=1; Path=/");
            w.writeHeader(302);
        } else if (r.path == "/elsewhere") {
            ++followed;
            w.writeHeader(200);
        } else {
            // The dash stands for a request without a Cookie header, which is what the second
            // request must be although the same client has just been sent a Set-Cookie.
            cookie = r.headers.get("Cookie").value_or("-");
            w.writeHeader(200);
        }
    });
    HttpClient client({.timeout = 5s});
    EXPECT_EQ(client.send({.url = server.url("/start")}).value_or(0), 302);
    EXPECT_EQ(followed, 0);
    EXPECT_EQ(client.send({.url = server.url("/check")}).value_or(0), 200);
    EXPECT_EQ(cookie, "-");
}

// Six threads send eight requests each through one client, 48 in all. Each answer repeats its own
// path 20 times, so "/t3/5" gives 100 bytes, and a piece delivered to the wrong request would show
// in the body.
TEST(HttpClientWindows, ThreadsShareOneClient) {
    test::FakeServer server([](http::Request& r, http::ResponseWriter& w) {
        w.writeHeader(200);
        for (int i = 0; i < 20; ++i) {
            w.write(r.path);
            // Flushing after each write sends the answer in pieces, so the client has to deal with
            // a body that does not arrive at once.
            w.flush();
        }
    });
    HttpClient client;  // no limit, the system's proxy settings: the other paths
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // threads run; what is captured by reference outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                std::string body;
                // Pieces need not match the server's writes, so they are joined and compared as a
                // whole.
                const HttpResponseHandler collect{.onBody = [&](std::string_view piece) {
                    body.append(piece);
                    return true;
                }};
                const auto status = client.send({.url = server.url(path)}, collect);
                std::string expected;
                for (int k = 0; k < 20; ++k)
                    expected += path;
                if (status.value_or(0) != 200 || body != expected) {
                    // Failures are gathered under the lock and checked on the main thread after
                    // the joins.
                    const std::lock_guard lock(mutex);
                    failures.push_back(path + ": " +
                                       (status ? std::to_string(*status) : status.error().text()) +
                                       " " + body.substr(0, 40));
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The message is evaluated just when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
}

}  // namespace
}  // namespace quelvar::platform
