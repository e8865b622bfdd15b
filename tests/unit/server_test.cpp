#include "setup/wizard/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "http/listener.hpp"
#include "platform/sockets.hpp"
#include "setup/children/processes.hpp"
#include "setup/layout/layout.hpp"
#include "support/http_client.hpp"
#include "support/log_folder.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace quelvar {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Wrong tokens in the tests are built from this one by changing case, length or the last
// character, so each differs from it in a single respect.
const std::string kToken(64, 'a');

// A server of the real route table on a free port range, stopped when the test ends.
class RunningServer {
  public:
    // The range of nine ports that begins at `firstPort`.
    explicit RunningServer(int firstPort) : server_(state_, kToken) {
        // Both ends are part of the range, so first + 8 gives nine ports. They are set before the
        // thread starts because Start picks its port from them.
        layout().wizardPortFirst = firstPort;
        layout().wizardPortLast = firstPort + 8;
        task_ = std::thread([this] { server_.Start(); });
        // Blocks until the server has its port, so a test can connect as soon as the constructor
        // returns.
        port_ = server_.waitUntilBound();
    }
    // Destroying a thread that is still joinable would terminate the whole test program, so the
    // server is stopped here even when a test returns early.
    ~RunningServer() { stop(); }
    void stop() {
        // After a join the thread is no longer joinable, which makes a second stop() do nothing.
        if (!task_.joinable())
            return;
        // Shutdown comes first because join waits for Start to return.
        server_.Shutdown();
        task_.join();
    }
    int port() const { return port_; }
    Server& server() { return server_; }

  private:
    // Declared before server_, which is constructed from it and must be destroyed first.
    State state_;
    Server server_;
    std::thread task_;
    int port_ = 0;
};

// The Host field a browser sends to this server.
std::string hostField(int port) {
    // The port is part of the field because the server refuses a Host without it. The line end is
    // included, so the result can be placed straight into a raw request.
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

// Listens on a loopback port so that the server finds it taken. The port stays taken only as long
// as the returned acceptor lives, so the caller has to keep it. The calls used here throw on
// failure, so a port that cannot be taken does not go unnoticed.
tcp::acceptor occupy(net::io_context& ioc, int port) {
    tcp::acceptor acceptor(ioc);
    acceptor.open(tcp::v4());
    // Taken even while an earlier connection of the port lingers in TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(
        tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
    acceptor.listen();
    return acceptor;
}

class ServerTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(test::daPastaAoLog()); }

    test::ScopedLayout keptLayout_;
};

// One request and the kind of answer it must get. kHandler means that the request got past the
// token check to its route, whatever the route then answers.
struct AuthCase {
    const char* name;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    enum Outcome { kHandler, kPreflight, kRefused, kNotFound } outcome;
};

// The expected order of decisions is path, preflight, token. An unknown path gives 404 even for
// OPTIONS without a token, and a known path lets OPTIONS through without one. The method is
// compared exactly, so "options" needs a token like any other request. A header token that is not
// empty decides alone; only an empty or absent one lets the query token count.
TEST_F(ServerTest, TokenCheckAndCrossOriginHeaders) {
    RunningServer running(test::freePortRange(9));
    const std::string header = "X-Setup-Token: " + kToken;
    // In the percent-encoded case %61 stands for the first "a", so the query must be decoded
    // before the comparison. Header names match in any case, but the token itself does not: 64
    // times "A" is refused.
    const AuthCase cases[] = {
        {"header token", "GET", "/api/state", {header}, AuthCase::kHandler},
        {"query token", "GET", "/api/state?token=" + kToken, {}, AuthCase::kHandler},
        {"percent-encoded query token",
         "GET",
         "/api/state?x=1&token=%61" + kToken.substr(1),
         {},
         AuthCase::kHandler},
        {"header in another case",
         "GET",
         "/api/state",
         {"x-setup-TOKEN: " + kToken},
         AuthCase::kHandler},
        {"wrong header beats right query",
         "GET",
         "/api/state?token=" + kToken,
         {"X-Setup-Token: " + std::string(64, 'b')},
         AuthCase::kRefused},
        {"empty header falls back on query",
         "GET",
         "/api/state?token=" + kToken,
         {"X-Setup-Token: "},
         AuthCase::kHandler},
        {"no token", "GET", "/api/state", {}, AuthCase::kRefused},
        {"upper-case token",
         "GET",
         "/api/state",
         {"X-Setup-Token: " + std::string(64, 'A')},
         AuthCase::kRefused},
        {"short token",
         "GET",
         "/api/state",
         {"X-Setup-Token: " + kToken.substr(1)},
         AuthCase::kRefused},
        {"preflight without token", "OPTIONS", "/api/install", {}, AuthCase::kPreflight},
        {"preflight with token", "OPTIONS", "/api/uninstall", {header}, AuthCase::kPreflight},
        {"lower-case options is no preflight", "options", "/api/state", {}, AuthCase::kRefused},
        {"POST to a read route", "POST", "/api/hardware", {header}, AuthCase::kHandler},
        {"GET to a long operation", "PUT", "/api/set-mode", {header}, AuthCase::kHandler},
        {"trailing slash", "GET", "/api/state/", {header}, AuthCase::kNotFound},
        {"upper-case path", "GET", "/API/STATE", {header}, AuthCase::kNotFound},
        {"unknown path", "OPTIONS", "/api/nothing", {}, AuthCase::kNotFound},
    };
    for (const AuthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = test::request(running.port(), c.method, c.target, c.headers);
        // All three headers are compared at once. A refusal must carry them too, or a browser
        // would hide the 401 from the page that asked.
        const bool cors =
            answer.header("Access-Control-Allow-Origin") == "https://site.test" &&
            answer.header("Access-Control-Allow-Headers") == "X-Setup-Token, Content-Type" &&
            answer.header("Access-Control-Allow-Methods") == "GET, POST, OPTIONS";
        switch (c.outcome) {
            case AuthCase::kHandler:
                // Only the statuses that would mean "stopped before the handler" are excluded. The
                // handler may still complain about the method or an absent body without failing
                // this test.
                EXPECT_TRUE(answer.status != 401 && answer.status != 204 && answer.status != 404)
                    << answer.status;
                EXPECT_TRUE(cors);
                break;
            case AuthCase::kPreflight:
                EXPECT_EQ(answer.status, 204);
                EXPECT_EQ(answer.body, "");
                EXPECT_TRUE(cors);
                break;
            case AuthCase::kRefused:
                EXPECT_EQ(answer.status, 401);
                EXPECT_EQ(answer.body, "unauthorized\n");
                EXPECT_TRUE(cors);
                break;
            case AuthCase::kNotFound:
                EXPECT_EQ(answer.status, 404);
                EXPECT_EQ(answer.body, "404 page not found\n");
                // An unknown path is answered without any cross-origin header.
                EXPECT_FALSE(answer.header("Access-Control-Allow-Origin").has_value());
                break;
        }
    }
}

TEST_F(ServerTest, RefusalAndNotFoundAnswersByteForByte) {
    RunningServer running(test::freePortRange(9));
    // The raw text is compared so that the order and spelling of the headers count as well.
    // Content-Length 13 is the twelve letters of "unauthorized" plus the line feed.
    const std::string refused = test::rawExchange(
        running.port(),
        "GET /api/state HTTP/1.1\r\n" + hostField(running.port()) + "Connection: close\r\n\r\n");
    EXPECT_EQ(refused,
              "HTTP/1.1 401 Unauthorized\r\n"
              "Access-Control-Allow-Origin: https://site.test\r\n"
              "Access-Control-Allow-Headers: X-Setup-Token, Content-Type\r\n"
              "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Content-Length: 13\r\n"
              "Connection: close\r\n"
              "\r\n"
              "unauthorized\n");
    // The same request for an unknown path lacks the three cross-origin lines; 19 is the 18
    // characters of the message plus the line feed.
    const std::string missing =
        test::rawExchange(running.port(), "GET /nothing HTTP/1.1\r\n" + hostField(running.port()) +
                                              "Connection: close\r\n\r\n");
    EXPECT_EQ(missing,
              "HTTP/1.1 404 Not Found\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Content-Length: 19\r\n"
              "Connection: close\r\n"
              "\r\n"
              "404 page not found\n");
}

// A page whose own name was made to resolve to 127.0.0.1 (DNS rebinding) calls with that name in
// Host: no route answers it, /health included, whatever the token.
TEST_F(ServerTest, OnlyTheLoopbackNamesWithItsPortAreServed) {
    RunningServer running(test::freePortRange(9));
    const std::string port = std::to_string(running.port());
    // The neighbouring port shows that the port in Host has to be the server's own, not just any
    // number.
    const std::string other = std::to_string(running.port() + 1);
    struct Case {
        std::string host;  // empty: no Host field at all
        int status;
    };
    // The host name matches in any case but has to be complete: text added before or after it is
    // refused with 421, and so are a missing port and the IPv6 loopback form. A request without
    // Host gets 400 instead.
    const Case cases[] = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"LocalHost:" + port, 200},
        {"rebound.example:" + port, 421},
        {"127.0.0.1", 421},
        {"127.0.0.1:" + other, 421},
        {"127.0.0.1:" + port + ".evil.example", 421},
        {"evil127.0.0.1:" + port, 421},
        {"[::1]:" + port, 421},
        {"", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // The second path carries the right token, so a 421 there can only come from the Host
        // field.
        for (const std::string& path : {std::string("/health"), "/api/state?token=" + kToken}) {
            std::string raw = "GET " + path + " HTTP/1.1\r\n";
            // An empty host leaves the whole line out rather than sending an empty field.
            if (!c.host.empty())
                raw += "Host: " + c.host + "\r\n";
            raw += "Connection: close\r\n\r\n";
            EXPECT_EQ(test::parseAnswer(test::rawExchange(running.port(), raw)).status, c.status)
                << path;
        }
    }
}

TEST_F(ServerTest, HealthAnswersEveryMethodWithoutToken) {
    RunningServer running(test::freePortRange(9));
    for (const std::string method : {"GET", "POST", "OPTIONS", "DELETE", "options"}) {
        SCOPED_TRACE(method);
        // The wrong token in the query must make no difference, because this route does not ask
        // for one.
        const auto answer = test::request(running.port(), method, "/health?token=wrong");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "{\"status\":\"ok\"}\n");
        EXPECT_EQ(answer.header("Content-Type"), "application/json");
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "https://site.test");
        // Of the cross-origin headers only the origin is sent here, unlike on the token-protected
        // routes.
        EXPECT_FALSE(answer.header("Access-Control-Allow-Headers").has_value());
        EXPECT_FALSE(answer.header("Access-Control-Allow-Methods").has_value());
    }
}

TEST_F(ServerTest, AnUnauthorisedBodyIsNeverWaitedFor) {
    RunningServer running(test::freePortRange(9));
    // A body of 100 MB is announced and never sent: the refusal must come at once, and the
    // connection must end rather than wait for (or read) the body.
    const auto started = std::chrono::steady_clock::now();
    // Only the nine bytes of {"email": follow the header. A server that read the body before
    // checking the token would wait here until the 5 s limit of the exchange.
    const std::string raw =
        test::rawExchange(running.port(),
                          "POST /api/login HTTP/1.1\r\n" + hostField(running.port()) +
                              "Content-Type: text/plain\r\nContent-Length: 100000000\r\n\r\n"
                              "{\"email\":",
                          5s);
    // Staying under 4 s shows that the server ended the exchange, not the client's 5 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(test::parseAnswer(raw).status, 401);
    // The request did not ask for a close, so the server has to announce it on its own: the unread
    // body would otherwise be taken for the next request.
    EXPECT_NE(raw.find("Connection: close"), std::string::npos);
}

// Several clients, each request on a new connection: with and without a body, with the token, a
// wrong one, or one that differs only in its last digit. Every request is answered as its kind
// must be; none is refused or cut off.
TEST_F(ServerTest, EveryRequestIsAnsweredUnderLoad) {
    RunningServer running(test::freePortRange(9));
    const std::string host = hostField(running.port());
    // Right in 63 of 64 characters, so a comparison that stops short of the end would let it in.
    std::string nearMiss = kToken;
    nearMiss.back() = 'b';
    struct Kind {
        std::string request;
        int status;
    };
    // The two POST kinds differ in how much they send: the first sends its whole body of 2000
    // bytes, the second announces 100000 and sends 30000. In both, the 401 must reach the client
    // although body data is arriving.
    const std::vector<Kind> kinds = {
        {"GET /api/state HTTP/1.1\r\n" + host + "X-Setup-Token: " + kToken +
             "\r\nConnection: close\r\n\r\n",
         200},
        {"GET /api/state HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 401},
        {"POST /api/login HTTP/1.1\r\n" + host + "X-Setup-Token: " + nearMiss +
             "\r\nContent-Type: application/json\r\nContent-Length: 2000\r\n\r\n" +
             std::string(2000, ' '),
         401},
        {"POST /api/install HTTP/1.1\r\n" + host +
             "X-Setup-Token: wrong\r\nContent-Length: 100000\r\n\r\n" + std::string(30000, 'x'),
         401},
        {"GET /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200},
    };
    constexpr int kClients = 4;
    constexpr int kEach = 500;
    std::atomic<int> answered = 0;
    // One slot per client, sized before the threads start and never resized, so each thread writes
    // its own string without a lock.
    std::vector<std::string> wrong(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kEach; ++i) {
                // The offset c puts the clients on different kinds at the same step: at i = 0 they
                // send kinds 0, 1, 2 and 3. With five kinds, each client sends each of them 100
                // times.
                const Kind& kind = kinds[static_cast<std::size_t>(c + i) % kinds.size()];
                const std::string raw = test::rawExchange(running.port(), kind.request, 5s);
                if (test::parseAnswer(raw).status == kind.status)
                    ++answered;
                else if (wrong[c].empty())
                    wrong[c] = "request " + std::to_string(i) + ": '" + raw + "'";
            }
        });
    }
    // The joins also make the strings in wrong ready to be read by this thread.
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(answered, kClients * kEach) << testing::PrintToString(wrong);
}

// With every place held by a silent connection (and more waiting), the page's own request is
// answered at once: a full listener makes room by closing the silent connection nearest to its
// time limit.
TEST_F(ServerTest, TheStateIsAnsweredWhileSilentConnectionsFillTheListener) {
    RunningServer running(test::freePortRange(9));
    std::vector<std::unique_ptr<test::StreamClient>> silent;
    const std::size_t places = http::Listener::Limits{}.maxConnections;
    for (std::size_t i = 0; i < places + 8; ++i)
        silent.push_back(std::make_unique<test::StreamClient>(running.port(), ""));
    // The listener has taken them all once it has closed the last eight: each came, silent, to
    // a listener full of connections younger than a second. A second later those have settled,
    // and the request below finds the listener full of quiet connections, however slowly a
    // loaded machine let the listener accept them (it may itself be accepted before its bytes
    // arrive, and then it makes room only among settled ones).
    for (std::size_t i = places; i < silent.size(); ++i)
        ASSERT_TRUE(silent[i]->waitForClose(10s)) << "newcomer " << i << " was kept";
    std::this_thread::sleep_for(1s);
    const auto started = std::chrono::steady_clock::now();
    const auto answer =
        test::request(running.port(), "GET", "/api/state", {"X-Setup-Token: " + kToken});
    EXPECT_EQ(answer.status, 200) << answer.raw;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    RunningServer running(test::freePortRange(9));
    const std::string host = hostField(running.port());
    // All three requests are handed over together, before any answer has come. Only the last asks
    // for a close, so the server has to find where each request ends and keep the connection until
    // then.
    test::StreamClient client(running.port(), "GET /health HTTP/1.1\r\n" + host + "\r\n" +
                                                  "OPTIONS /api/state HTTP/1.1\r\n" + host +
                                                  "\r\n" + "GET /health HTTP/1.1\r\n" + host +
                                                  "Connection: close\r\n\r\n");
    // Waiting for the close first means that the text counted below is complete.
    EXPECT_TRUE(client.waitForClose(5s));
    const std::string& all = client.received();
    std::size_t answers = 0;
    // Each answer begins with a status line, so its prefix is counted; the search resumes one
    // character after the last match.
    for (auto at = all.find("HTTP/1.1 "); at != std::string::npos;
         at = all.find("HTTP/1.1 ", at + 1)) {
        ++answers;
    }
    EXPECT_EQ(answers, 3u);
}

TEST_F(ServerTest, PortWalkSkipsTakenPorts) {
    const int first = test::freePortRange(9);
    net::io_context ioc;
    // Has to outlive the server below, or the first port would be free again.
    auto taken = occupy(ioc, first);
    {
        RunningServer running(first);
        // The walk goes up by one from the taken port, and the port reported on binding must agree
        // with Port().
        EXPECT_EQ(running.port(), first + 1);
        EXPECT_EQ(running.server().Port(), first + 1);
    }
    // A fresh range: the ports the first server served linger in the system for a while.
    const int other = test::freePortRange(9);
    std::vector<tcp::acceptor> allButLast;
    // Takes other to other + 7 and leaves only other + 8, which shows that the last port of the
    // range is tried too.
    for (int p = other; p < other + 8; ++p)
        allButLast.push_back(occupy(ioc, p));
    RunningServer running(other);
    EXPECT_EQ(running.port(), other + 8);
    const std::string log = test::slurp(layout().setupLogPath);
    EXPECT_NE(log.find("[setup] wizard escutando em 127.0.0.1:" + std::to_string(other + 8)),
              std::string::npos);
}

TEST_F(ServerTest, StartLogsTheBanner) {
    RunningServer running(test::freePortRange(9));
    // The log is read as soon as the server is bound, so the banner must have been written by
    // then.
    const std::string log = test::slurp(layout().setupLogPath);
    EXPECT_NE(log.find("  ──── QuelvarSetup 1.7.0 iniciado (agente a instalar: 2.0.9 · maquina: "),
              std::string::npos);
}

TEST_F(ServerTest, NoFreePortEndsTheProcessWithStatus1) {
    // The death test may run this body again in a new process (always on Windows), so the
    // ports are taken inside the dying statement and the log has a fixed name.
    const std::string logPath = test::systemTempFile("quelvar-noport-test.log");
    std::remove(logPath.c_str());
    layout().setupLogPath = logPath;
    ASSERT_TRUE(test::daPastaAoLog());
    const int first = 7722;  // the same in every process that runs this body
    layout().wizardPortFirst = first;
    layout().wizardPortLast = first + 8;
    State state;
    Server server(state, kToken);
    const auto takeAllAndStart = [&] {
        net::io_context ioc;
        std::vector<tcp::acceptor> taken;
        for (int p = first; p <= first + 8; ++p)
            taken.push_back(occupy(ioc, p));
        server.Start();
    };
    EXPECT_EXIT(takeAllAndStart(), testing::ExitedWithCode(1),
                ".+/.+/.+ .+:.+:.+ Nenhuma porta disponivel entre " + std::to_string(first) + "-" +
                    std::to_string(first + 8));
    const std::string log = test::slurp(logPath);
    const auto banner = log.find("──── QuelvarSetup 1.7.0 iniciado");
    const auto failure = log.find("  [setup] FALHA: nenhuma porta disponivel entre ");
    EXPECT_NE(banner, std::string::npos) << log;
    EXPECT_NE(failure, std::string::npos) << log;
    EXPECT_LT(banner, failure);
    std::remove(logPath.c_str());
}

TEST_F(ServerTest, ListenerSharesItsPortWithNobodyAndStaysOutOfChildren) {
    net::io_context ioc;
    tcp::acceptor acceptor(ioc);
    acceptor.open(tcp::v4());
    // The socket is prepared after it is opened and is never bound, so this test looks at its
    // options alone and needs no free port.
    ASSERT_TRUE(platform::prepareListener(acceptor.native_handle()).has_value());
    const auto options = platform::inspectListener(acceptor.native_handle());
    ASSERT_TRUE(options.has_value());
    EXPECT_FALSE(options->reuseAddress);
    EXPECT_FALSE(options->inheritable);
#ifdef _WIN32
    EXPECT_TRUE(options->exclusiveAddress);
#endif
}

TEST_F(ServerTest, AChildStartedWhileServingDoesNotKeepThePort) {
    int port = 0;
    {
        RunningServer running(test::freePortRange(9));
        port = running.port();
        // Started while the listening socket is open, because that is when a child could inherit
        // it. The server is stopped at the end of this block, while the child is still running.
        ASSERT_TRUE(startHidden(test::testLingerPath()).has_value());  // runs 1.5 s
        // Also a connection accepted before the child starts must not leak into it.
        EXPECT_EQ(test::request(port, "GET", "/health").status, 200);
    }
    // Had the child inherited the listening socket, the port would still accept connections.
    net::io_context ioc;
    tcp::socket probe(ioc);
    boost::system::error_code ec;
    // The form with an error code is used because a failed connection is the expected result here,
    // not an exception.
    probe.connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)),
                  ec);
    EXPECT_TRUE(ec) << "the port still accepts connections after the server has stopped";
}

}  // namespace
}  // namespace quelvar
