// The wizard's start, end to end: the Windows build under Wine, watched from the host.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <regex>
#include <thread>

#include "e2e/wine_sandbox.hpp"
#include "support/http_client.hpp"

namespace quelvar::e2e {
namespace {

// A listening socket on 127.0.0.1 held by the test itself: "another program" on the port.
class PortHolder {
  public:
    explicit PortHolder(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Connections of an earlier test may linger in TIME_WAIT on the port; they own nothing.
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(fd_, 4) == 0;
    }
    ~PortHolder() { ::close(fd_); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool ok() const { return ok_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

// Wine reports the host's name, cut at the first dot, as the physical DNS host name.
std::string hostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    std::string text = name;
    return text.substr(0, text.find('.'));
}

class WizardStart : public WineSandbox {
  protected:
    // Starts the program and waits for it to open the wizard page; the page's address.
    std::optional<WizardLink> startAndWaitForPage() {
        startSetup();
        const auto call = waitForBrowserCall();
        if (!call) {
            ADD_FAILURE() << "the browser was not opened; exit code "
                          << waitSetupExit(0ms).value_or(-1) << ", output:\n"
                          << setupOutput();
            return std::nullopt;
        }
        const std::string url = call->size() == 2 ? (*call)[1] : std::string();
        const auto link = parseWizardURL(url);
        if (!link) {
            ADD_FAILURE() << "not a wizard page address: '" << url << "'";
        }
        return link;
    }
};

TEST_F(WizardStart, OpensTheWizardPageWithTheSystemsRundll32) {
    startSetup();
    const auto call = waitForBrowserCall();
    ASSERT_TRUE(call) << setupOutput();
    ASSERT_EQ(call->size(), 2u) << "arguments: " << testing::PrintToString(*call);
    EXPECT_EQ((*call)[0], "url.dll,FileProtocolHandler");
    const auto link = parseWizardURL((*call)[1]);
    ASSERT_TRUE(link) << (*call)[1];
    EXPECT_EQ(link->port, kFirstWizardPort);

    // The page's port is the one the program serves on.
    EXPECT_EQ(test::request(link->port, "GET", "/health").status, 200);
    // Once, and only the system's: neither the copy in the program's own (and current)
    // directory, where Windows' own search would look first, nor the one first on PATH.
    EXPECT_EQ(browserCalls().size(), 1u);
    EXPECT_TRUE(browserCalls(kSetupDir).empty());
    EXPECT_TRUE(browserCalls(kStandinDir).empty());
    // With no operation finished, the program keeps serving.
    EXPECT_FALSE(waitSetupExit(0ms).has_value()) << setupOutput();
}

TEST_F(WizardStart, AnswersHealthAndRefusesTheApiWithoutTheToken) {
    const auto link = startAndWaitForPage();
    ASSERT_TRUE(link);

    const test::HttpAnswer health = test::request(link->port, "GET", "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "{\"status\":\"ok\"}\n");
    EXPECT_EQ(health.header("Access-Control-Allow-Origin"), kSiteOrigin);
    EXPECT_FALSE(health.header("Access-Control-Allow-Headers").has_value()) << health.raw;

    std::string upper = link->token;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    std::string wrong = link->token;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    struct Case {
        const char* what;
        std::string target;
        std::vector<std::string> headers;
        bool accepted;
    };
    const Case cases[] = {
        {"no token", "/api/state", {}, false},
        {"one digit wrong", "/api/state?token=" + wrong, {}, false},
        {"upper-case digits", "/api/state?token=" + upper, {}, false},
        {"token in the query", "/api/state?token=" + link->token, {}, true},
        {"token in the header", "/api/state", {"X-Setup-Token: " + link->token}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::HttpAnswer answer = test::request(link->port, "GET", c.target, c.headers);
        ASSERT_NE(answer.status, 0) << "no answer";
        if (c.accepted) {
            EXPECT_NE(answer.status, 401) << answer.raw;
            continue;
        }
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(answer.body, "unauthorized\n");
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), kSiteOrigin);
        EXPECT_EQ(answer.header("Access-Control-Allow-Headers"), "X-Setup-Token, Content-Type");
        EXPECT_EQ(answer.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    }
}

// Keeps every processor of the machine busy while it lives: races between the program's threads
// then show up run after run instead of once in a while.
class BusyProcessors {
  public:
    BusyProcessors() {
        for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyProcessors() {
        stop_ = true;
        for (auto& thread : threads_)
            thread.join();
    }
    BusyProcessors(const BusyProcessors&) = delete;
    BusyProcessors& operator=(const BusyProcessors&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The page calls the API again and again, each call on a connection of its own. Every one of
// them must be answered, and the program must still be there afterwards, also on a busy machine.
TEST_F(WizardStart, AnswersEveryOneOfManyRequests) {
    const auto link = startAndWaitForPage();
    ASSERT_TRUE(link);
    const BusyProcessors busy;
    for (int i = 0; i < 800; ++i) {
        const bool health = i % 2 == 0;
        const test::HttpAnswer answer =
            test::request(link->port, "GET", health ? "/health" : "/api/state");
        ASSERT_EQ(answer.status, health ? 200 : 401)
            << "request " << i << " got no proper answer: '" << answer.raw << "'";
    }
    EXPECT_FALSE(waitSetupExit(0ms).has_value()) << setupOutput();
}

TEST_F(WizardStart, LogsTheStartAndPortButNeverTheToken) {
    const auto link = startAndWaitForPage();
    ASSERT_TRUE(link);
    // An authorised call first, so that request handling had its chance to leak the token too.
    EXPECT_NE(
        test::request(link->port, "GET", "/api/state", {"X-Setup-Token: " + link->token}).status,
        401);

    const std::string log = readWindowsFile(kSetupLog);
    const auto messages = logMessages(log);
    ASSERT_GE(messages.size(), 2u) << log;
    EXPECT_EQ(messages[0],
              "──── QuelvarSetup 1.7.0 iniciado (agente a instalar: 2.0.9 · maquina: " +
                  hostName() + ") ────");
    EXPECT_EQ(messages[1], "[setup] wizard escutando em 127.0.0.1:7422");
    EXPECT_EQ(log.find(link->token), std::string::npos) << log;
}

TEST_F(WizardStart, SkipsAPortThatAnotherProgramHolds) {
    const PortHolder holder(kFirstWizardPort);
    ASSERT_TRUE(holder.ok());
    const auto first = startAndWaitForPage();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->port, kFirstWizardPort + 1);
    EXPECT_EQ(test::request(first->port, "GET", "/health").status, 200);
    EXPECT_NE(readWindowsFile(kSetupLog).find("[setup] wizard escutando em 127.0.0.1:7423\n"),
              std::string::npos);

    // A second instance takes the next port, with a token of its own.
    startSetup();
    const auto call = waitForBrowserCall(2);
    ASSERT_TRUE(call) << setupOutput();
    ASSERT_EQ(call->size(), 2u);
    const auto second = parseWizardURL((*call)[1]);
    ASSERT_TRUE(second) << (*call)[1];
    EXPECT_EQ(second->port, kFirstWizardPort + 2);
    EXPECT_NE(second->token, first->token);
}

TEST_F(WizardStart, EndsWithStatusOneWhenEveryPortIsTaken) {
    std::vector<std::unique_ptr<PortHolder>> holders;
    for (int port = kFirstWizardPort; port <= kLastWizardPort; ++port) {
        holders.push_back(std::make_unique<PortHolder>(port));
        ASSERT_TRUE(holders.back()->ok()) << port;
    }
    startSetup();
    const auto code = waitSetupExit(60s);
    ASSERT_TRUE(code) << "still running with every port taken";
    EXPECT_EQ(*code, 1);
    EXPECT_TRUE(browserCalls().empty());
    // One line on standard error, in text mode (so "\r\n" on Windows), dated.
    const std::regex message(R"((?:^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"
                             R"(Nenhuma porta disponivel entre 7422-7430\r?\n)");
    EXPECT_TRUE(std::regex_search(setupOutput(), message)) << setupOutput();
    EXPECT_NE(readWindowsFile(kSetupLog).find(
                  "[setup] FALHA: nenhuma porta disponivel entre 7422-7430\n"),
              std::string::npos);
}

}  // namespace
}  // namespace quelvar::e2e
