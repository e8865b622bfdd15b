// The service double's contract, spoken to by the setup program's own client code: whatever the
// program sends, the double must understand, and whatever it answers, the program must read.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "options.hpp"
#include "platform/http_client.hpp"
#include "service_double.hpp"
#include "setup/layout/layout.hpp"
#include "setup/service/account.hpp"
#include "setup/service/connection.hpp"
#include "setup/service/speed_test.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using nlohmann::json;

namespace quelvar::service_double {
namespace {

// Puts a ServiceDouble behind a test HTTP server and approaches it from two sides. The setup
// program's own functions (apiLogin, apiRegisterHost, fetchHostInfo and others) reach it through
// layout().apiBase, which the fixture points at that server, while raw calls use the /_control/
// paths to switch behaviours and read back what arrived. gtest builds a new fixture for each test,
// so accounts, hosts and switches do not carry over between tests. The last two tests do without
// the fixture: one speaks to the site handler, the other calls the flag parser directly.
constexpr const char* kEmail = "ana@example.com";
constexpr const char* kPassword = "senha-de-teste";

// The account is left at the default of Options, so kEmail and kPassword must match that default
// or the logins in these tests fail.
Options quietOptions(const std::string& downloads) {
    Options options;
    options.downloadsDir = downloads;
    options.logRequests = false;
    return options;
}

class ServiceDoubleTest : public testing::Test {
  protected:
    // gtest calls this after the members are built, so the server already has its address. The
    // program's functions take no address from the tests; setting apiBase is what leads them to
    // the double.
    void SetUp() override {
        layout().apiBase = server.url();
        // The agent's local status is not part of this double; nothing answers it here.
        layout().dashboardStatus = server.url() + "/api/status";
    }

    struct Reply {
        // Stays 0 when the request got no HTTP answer at all, so a failed connection never passes
        // for an expected status.
        int status = 0;
        std::string body;
    };
    // Goes around the program's API functions, so a test can send malformed bodies or wrong tokens
    // and see the raw status and body, which those functions condense into a value or an error
    // text.
    Reply call(const std::string& method, const std::string& path,
               std::vector<std::pair<std::string, std::string>> headers = {},
               const std::string& body = {}) {
        Reply reply;
        const auto sent = client.send({.method = method,
                                       .url = server.url(path),
                                       .headers = std::move(headers),
                                       .body = body},
                                      {.onBody = [&](std::string_view piece) {
                                          reply.body += piece;
                                          return true;
                                      }});
        reply.status = sent.value_or(0);
        return reply;
    }
    // Callers check the reply for 200: a misspelt key or word is answered with 400 and changes
    // nothing, and the test would then go on under the earlier behaviour.
    Reply setBehaviour(const json& behaviour) {
        return call("POST", "/_control/behaviour", {}, behaviour.dump());
    }
    json getJson(const std::string& path) {
        const Reply reply = call("GET", path);
        EXPECT_EQ(reply.status, 200) << path;
        return json::parse(reply.body);
    }
    // Logs in and registers with fixed values, leaving two entries in the request log. The checks
    // are EXPECT, since ASSERT needs a function returning void; on failure the caller gets an
    // empty HostRegistration. The registration test looks for these same values, for example 250
    // as reserved_gb and 90 as install_download_mbps.
    HostRegistration registerHost() {
        const auto token = apiLogin(kEmail, kPassword);
        EXPECT_TRUE(token.has_value());
        auto host = apiRegisterHost(token.value_or(""), "hw-1", "Sala", "flex", 250, 10, 90);
        EXPECT_TRUE(host.has_value()) << host.error().text();
        return host.value_or(HostRegistration{});
    }
    Reply heartbeat(const std::string& id, const std::string& token) {
        return call("POST", "/hosts/" + id + "/heartbeat", {{"X-Host-Token", token}}, "{}");
    }

    // The order of these members matters, since they are destroyed in reverse: the server goes
    // first, as its handler calls into the service, and the service goes before the folder it
    // reads downloads from. keptLayout_ exists before SetUp changes layout() and outlives the
    // other members.
    test::ScopedLayout keptLayout_;
    platform::HttpClient client{{.timeout = 10s}};
    test::TempDir downloads;
    ServiceDouble service{quietOptions(downloads.path())};
    test::FakeServer server{
        [this](http::Request& r, http::ResponseWriter& w) { service.handleApi(r, w); }};
};

// The first reply is read raw because apiLogin reduces a refusal to "status 401", which would hide
// the words the service sent.
TEST_F(ServiceDoubleTest, LoginAcceptsOnlyTheKnownAccountUnlessToldOtherwise) {
    // The page shows the service's own words.
    const Reply refused = call("POST", "/auth/login", {{"Content-Type", "application/json"}},
                               R"({"email":"x@example.com","password":"p"})");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(json::parse(refused.body), json({{"error", "E-mail ou senha incorretos"}}));
    struct Case {
        const char* behaviour;
        const char* email;
        const char* password;
        const char* error;  // nullptr: a token
    };
    // The last two rows differ only in the password: "empty_token" takes effect after the
    // credentials are checked, so a wrong password still gives 401 and not an empty token.
    const Case cases[] = {
        {"ok", kEmail, kPassword, nullptr},
        {"ok", kEmail, "senha-errada", "status 401"},
        {"ok", "bia@example.com", kPassword, "status 401"},
        {"refuse", kEmail, kPassword, "status 401"},
        {"empty_token", kEmail, kPassword, "token vazio"},
        {"empty_token", kEmail, "senha-errada", "status 401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.behaviour) + " " + c.email + " " + c.password);
        ASSERT_EQ(setBehaviour({{"login", c.behaviour}}).status, 200);
        const auto token = apiLogin(c.email, c.password);
        if (c.error == nullptr) {
            ASSERT_TRUE(token.has_value()) << token.error().text();
            EXPECT_GE(token->size(), 32u);
        } else {
            ASSERT_FALSE(token.has_value());
            EXPECT_EQ(token.error().text(), c.error);
        }
    }
}

TEST_F(ServiceDoubleTest, SignUpCreatesAnAccountOnce) {
    const std::string body = R"({"email":"bia@example.com","password":"segredo"})";
    const Reply created = call("POST", "/auth/register", {}, body);
    ASSERT_EQ(created.status, 201);
    const json account = json::parse(created.body);
    EXPECT_TRUE(account.contains("id"));
    EXPECT_EQ(account["email"], "bia@example.com");

    const Reply again = call("POST", "/auth/register", {}, body);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(json::parse(again.body), json({{"error", "E-mail ja cadastrado"}}));

    // One body for each kind of bad input: no JSON, no password, an empty e-mail, an e-mail
    // without an @, and an e-mail that is a number.
    for (const char* bad :
         {"not json", R"({"email":"c@example.com"})", R"({"email":"","password":"p"})",
          R"({"email":"sem-arroba","password":"p"})", R"({"email":1,"password":"p"})"}) {
        EXPECT_EQ(call("POST", "/auth/register", {}, bad).status, 400) << bad;
    }
    // The login shows that the account was really stored, and that the refused sign-ups after it
    // did no harm to it.
    EXPECT_TRUE(apiLogin("bia@example.com", "segredo").has_value());
}

TEST_F(ServiceDoubleTest, HostRegistrationNeedsTheLoginTokenAndKeepsTheRecord) {
    const HostRegistration host = registerHost();
    EXPECT_FALSE(host.hostID.empty());
    EXPECT_FALSE(host.hostToken.empty());

    const json hosts = getJson("/_control/hosts");
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0]["host_id"], host.hostID);
    EXPECT_EQ(hosts[0]["owner"], kEmail);
    // A reference into `hosts`, which therefore has to stay alive while the fields are checked.
    const json& sent = hosts[0]["registration"];
    EXPECT_EQ(sent["hardware_id"], "hw-1");
    EXPECT_EQ(sent["name"], "Sala");
    EXPECT_EQ(sent["mode"], "flex");
    EXPECT_EQ(sent["reserved_gb"], 250);
    EXPECT_EQ(sent["install_download_mbps"], 90);
    // Not among the arguments of apiRegisterHost: the client adds it from layout().
    EXPECT_EQ(sent["agent_version"], layout().agentVersion);

    // registerHost() does not hand out its access token, so the refusal cases need a login of
    // their own.
    const auto token = apiLogin(kEmail, kPassword);
    ASSERT_TRUE(token.has_value());
    struct Case {
        const char* behaviour;
        std::string token;
        const char* error;
    };
    // "empty" appears with a good and a bad token to fix the order of the checks: the session
    // comes first, so the bad token gives 401 and never reaches the empty answer.
    const Case cases[] = {
        {"ok", "not-a-session", "status 401"},    {"ok", "", "status 401"},
        {"refuse", *token, "status 403"},         {"empty", *token, "host_id vazio"},
        {"empty", "not-a-session", "status 401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.behaviour) + " '" + c.token + "'");
        ASSERT_EQ(setBehaviour({{"register_host", c.behaviour}}).status, 200);
        const auto refused = apiRegisterHost(c.token, "hw-2", "Sala", "flex", 1, 0, 0);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(), c.error);
    }
    // Still the one host from the start: neither the refusals nor the "empty" answers may leave a
    // record behind.
    EXPECT_EQ(getJson("/_control/hosts").size(), 1u);
}

TEST_F(ServiceDoubleTest, HeartbeatsShowInTheHostInfo) {
    const HostRegistration host = registerHost();
    const auto before = fetchHostInfo(host.hostID, host.hostToken);
    ASSERT_TRUE(before.has_value()) << before.error().text();
    EXPECT_EQ(before->Status, "offline");
    EXPECT_EQ(before->LastHeartbeat, "");
    EXPECT_EQ(before->PublicIP, "");

    // A known host with a wrong token gives 401 and an unknown host gives 404, even with a token
    // that is valid for another host. The host info further down keeps the same distinction.
    EXPECT_EQ(heartbeat(host.hostID, "wrong").status, 401);
    EXPECT_EQ(heartbeat("host-unknown", host.hostToken).status, 404);
    // The two refused heartbeats must not have counted.
    EXPECT_EQ(fetchHostInfo(host.hostID, host.hostToken)->LastHeartbeat, "");

    ASSERT_EQ(heartbeat(host.hostID, host.hostToken).status, 204);
    const auto first = fetchHostInfo(host.hostID, host.hostToken);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->Status, "online");
    EXPECT_EQ(first->PublicIP, "127.0.0.1");
    // RFC 3339 in UTC: 2025-01-31T12:00:00.250Z
    EXPECT_EQ(first->LastHeartbeat.size(), 24u) << first->LastHeartbeat;
    EXPECT_EQ(first->LastHeartbeat.back(), 'Z');

    // The time carries milliseconds, so two heartbeats within the same millisecond would read
    // alike. The pause makes sure the second one shows a different time.
    std::this_thread::sleep_for(5ms);
    ASSERT_EQ(heartbeat(host.hostID, host.hostToken).status, 204);
    EXPECT_NE(fetchHostInfo(host.hostID, host.hostToken)->LastHeartbeat, first->LastHeartbeat);

    const auto wrongToken = fetchHostInfo(host.hostID, "wrong");
    ASSERT_FALSE(wrongToken.has_value());
    EXPECT_EQ(wrongToken.error().text(), "status 401");
    const auto unknown = fetchHostInfo("host-unknown", host.hostToken);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().text(), "status 404");
}

// The program's own confirmation loop against a host whose agent keeps beating: it confirms
// unless the double is told to ignore the heartbeats.
TEST_F(ServiceDoubleTest, ConnectionIsConfirmedOnlyWhenHeartbeatsCount) {
    // The "never" round has to run into the timeout, so the limits are short: polling every 100 ms
    // within 1500 ms leaves room for about 15 looks at the host.
    layout().connectTimeout = 1500ms;
    layout().connectPollEvery = 100ms;
    for (const char* online : {"ok", "never"}) {
        SCOPED_TRACE(online);
        ASSERT_EQ(setBehaviour({{"online", online}}).status, 200);
        // A new host for each round, so that heartbeats recorded in the "ok" round cannot confirm
        // the "never" round.
        const HostRegistration host = registerHost();
        // Taken before the agent thread starts, so the baseline holds no heartbeat and a recorded
        // one counts as a change.
        const auto baseline = fetchHostInfo(host.hostID, host.hostToken);
        ASSERT_TRUE(baseline.has_value());

        std::atomic<bool> done{false};
        std::thread agent([&] {
            platform::HttpClient own({.timeout = 5s});
            while (!done.load()) {
                (void)own.send({.method = "POST",
                                .url = server.url("/hosts/" + host.hostID + "/heartbeat"),
                                .headers = {{"X-Host-Token", host.hostToken}}});
                std::this_thread::sleep_for(100ms);
            }
        });
        const Verification outcome = waitForConnection(host.hostID, host.hostToken, *baseline);
        // The thread loops until it sees `done`, so the flag is set before the join. The join has
        // to come before the end of the round: the thread uses `host` and `done` by reference, and
        // destroying a std::thread that is still joinable ends the process.
        done = true;
        agent.join();
        EXPECT_EQ(outcome.ok, std::string(online) == "ok")
            << outcome.reason << " | " << outcome.detail;
    }
}

TEST_F(ServiceDoubleTest, DownloadsServeTheVariantTheTestChose) {
    // watchdog.exe and agent-foreign.exe are left out on purpose: the cases that ask for them
    // expect 404.
    for (const char* name : {"agent.exe", "agent-unsigned.exe", "agent-500.exe", "tray.exe"}) {
        std::ofstream(downloads.file(name), std::ios::binary) << "contents of " << name;
    }
    struct Case {
        json behaviour;
        const char* path;
        int status;
        const char* body;  // nullptr: not checked
    };
    // The rows run in order against one double, and a chosen variant stays in force, so the last
    // row names "ok" to bring the agent back from "foreign". The word "500" is no status: it
    // selects agent-500.exe, which is served with 200.
    const Case cases[] = {
        {json::object(), "/download/agent", 200, "contents of agent.exe"},
        {json::object(), "/download/tray", 200, "contents of tray.exe"},
        {json::object(), "/download/watchdog", 404, nullptr},  // no such file
        {json::object(), "/download/other", 404, nullptr},
        {{{"download", {{"agent", "unsigned"}}}},
         "/download/agent",
         200,
         "contents of agent-unsigned.exe"},
        {{{"download", {{"agent", "500"}}}}, "/download/agent", 200, "contents of agent-500.exe"},
        {{{"download", {{"agent", "foreign"}}}}, "/download/agent", 404, nullptr},  // not there
        {{{"download", {{"tray", "missing"}}}}, "/download/tray", 404, nullptr},
        {{{"download", {{"agent", "ok"}}}}, "/download/agent", 200, "contents of agent.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour.dump() + " " + c.path);
        ASSERT_EQ(setBehaviour(c.behaviour).status, 200);
        const Reply reply = call("GET", c.path);
        EXPECT_EQ(reply.status, c.status);
        if (c.body != nullptr) {
            EXPECT_EQ(reply.body, c.body);
        }
    }
}

// A held request waits at the double until the test lets it go, and only the next one is held:
// a test ends the setup program while it waits, and its next run passes.
TEST_F(ServiceDoubleTest, AHeldRequestWaitsForTheTestAndOnlyOnce) {
    std::ofstream(downloads.file("tray.exe"), std::ios::binary) << "contents of tray.exe";
    auto heldNow = [&] { return getJson("/_control/held")["held"].get<int>(); };
    // Another thread sends the request, so the double may not hold it yet when the test looks.
    // This polls up to 200 times, 10 ms apart, for about two seconds, and returns the last count
    // so that a failed check shows the real number.
    auto waitHeld = [&](int count) {
        for (int i = 0; i < 200 && heldNow() != count; ++i)
            std::this_thread::sleep_for(10ms);
        return heldNow();
    };

    ASSERT_EQ(setBehaviour({{"download", {{"tray", "hold"}}}}).status, 200);
    std::atomic<bool> answered = false;
    Reply heldReply;
    std::thread caller([&] {
        heldReply = call("GET", "/download/tray");
        answered = true;
    });
    ASSERT_EQ(waitHeld(1), 1);
    // The switch is back at "ok" while the first request still waits, which is why the next
    // download passes straight through.
    EXPECT_EQ(getJson("/_control/behaviour")["download"]["tray"], "ok");
    EXPECT_EQ(call("GET", "/download/tray").body, "contents of tray.exe");  // not held
    EXPECT_FALSE(answered);
    // Released before the join, since the caller is still waiting for its answer. heldReply is
    // read only after the join, once the other thread has finished writing it.
    EXPECT_EQ(call("POST", "/_control/release").status, 204);
    caller.join();
    EXPECT_EQ(heldReply.status, 200);
    EXPECT_EQ(heldReply.body, "contents of tray.exe");

    // A held registration is answered as an ordinary one once released.
    ASSERT_EQ(setBehaviour({{"register_host", "hold"}}).status, 200);
    HostRegistration registered;
    std::thread registering([&] { registered = registerHost(); });
    ASSERT_EQ(waitHeld(1), 1);
    // The registration is held before anything is stored, so no host shows until the release.
    EXPECT_TRUE(getJson("/_control/hosts").empty());
    EXPECT_EQ(call("POST", "/_control/release").status, 204);
    registering.join();
    EXPECT_FALSE(registered.hostID.empty());
    EXPECT_EQ(waitHeld(0), 0);
}

TEST_F(ServiceDoubleTest, SpeedTestEndpointsCarryTheProgramsTraffic) {
    // A megabyte is decimal here: mb=1 gives 1,000,000 bytes and not 1,048,576.
    const Reply oneMB = call("GET", "/speedtest/download?mb=1");
    EXPECT_EQ(oneMB.status, 200);
    EXPECT_EQ(oneMB.body.size(), 1'000'000u);
    EXPECT_EQ(call("GET", "/speedtest/download?mb=-1").status, 400);

    // Only that the rates are above zero is checked, since their size depends on the machine.
    EXPECT_GT(measureDownload(2, 600ms, 100ms), 0);
    EXPECT_GT(measureUpload(2, 600ms, 100ms), 0);
    std::uint64_t uploaded = 0;
    // Uploads are recorded by size with an empty body, and the client may send several, so the
    // test adds up body_bytes over that path.
    for (const json& entry : getJson("/_control/requests")) {
        if (entry["path"] == "/speedtest/upload")
            uploaded += entry["body_bytes"].get<std::uint64_t>();
    }
    EXPECT_GT(uploaded, 0u);
}

TEST_F(ServiceDoubleTest, ControlRecordsRequestsRefusesTyposAndResets) {
    const HostRegistration host = registerHost();
    ASSERT_EQ(
        call("POST", "/auth/register", {}, R"({"email":"bia@example.com","password":"p"})").status,
        201);

    const json requests = getJson("/_control/requests");
    // Login and host registration from registerHost(), then the sign-up.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/auth/login");
    // The log keeps a body as the text that was sent, so it is parsed a second time; comparing
    // JSON values leaves the order of the keys free.
    EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()),
              json({{"email", kEmail}, {"password", kPassword}}));
    EXPECT_EQ(requests[1]["path"], "/hosts/register");
    EXPECT_EQ(requests[1]["headers"]["content-type"], "application/json");
    EXPECT_TRUE(requests[1]["headers"]["authorization"].get<std::string>().starts_with("Bearer "));

    const json defaults = getJson("/_control/behaviour");
    // Unknown keys, unknown words, wrong types, and "../x", which would otherwise become part of a
    // file name. The row with "A B" also carries a valid login change, so a body applied piece by
    // piece would show in the comparison below.
    for (const char* typo : {R"({"logn":"refuse"})", R"({"login":"nope"})", R"({"online":true})",
                             R"({"download":{"agent":"../x"}})", R"({"download":{"other":"ok"}})",
                             R"({"login":"refuse","download":{"tray":"A B"}})", "[]"}) {
        EXPECT_EQ(call("POST", "/_control/behaviour", {}, typo).status, 400) << typo;
    }
    EXPECT_EQ(getJson("/_control/behaviour"), defaults);  // a refused change changes nothing

    ASSERT_EQ(setBehaviour({{"login", "refuse"}, {"online", "never"}}).status, 200);
    EXPECT_EQ(call("POST", "/_control/reset").status, 204);
    EXPECT_EQ(getJson("/_control/behaviour"), defaults);
    // The reset and the read of the behaviour after it are control calls; they would appear here
    // if such calls were recorded.
    EXPECT_TRUE(getJson("/_control/requests").empty());
    EXPECT_TRUE(getJson("/_control/hosts").empty());
    const auto forgotten = fetchHostInfo(host.hostID, host.hostToken);
    ASSERT_FALSE(forgotten.has_value());
    // 404 and not 401: the host itself is gone, not just its token.
    EXPECT_EQ(forgotten.error().text(), "status 404");
    EXPECT_FALSE(apiLogin("bia@example.com", "p").has_value());  // back to the one account
    EXPECT_TRUE(apiLogin(kEmail, kPassword).has_value());
}

TEST(ServiceDoubleSite, ServesTheWizardLockedDownAndNothingElse) {
    test::TempDir downloads;
    ServiceDouble service{quietOptions(downloads.path())};
    test::FakeServer site{
        [&](http::Request& r, http::ResponseWriter& w) { service.handleSite(r, w); }};

    const auto page = test::request(site.port(), "GET", "/setup?port=7422&token=ab");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    // The page has to name its script by a path the site serves, or the wizard would load without
    // it.
    EXPECT_NE(page.body.find("/setup/wizard.js"), std::string::npos);
    const std::string csp = page.header("Content-Security-Policy").value_or("");
    for (const char* directive : {"default-src 'none'", "script-src 'self'",
                                  "connect-src http://127.0.0.1:*", "frame-ancestors 'none'"}) {
        // Looked for one by one, so the order of the directives and any further ones may change
        // without breaking the test.
        EXPECT_NE(csp.find(directive), std::string::npos) << directive;
    }
    EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(page.header("Cache-Control"), "no-store");

    // A module script is refused under nosniff unless it is labelled as JavaScript.
    const auto script = test::request(site.port(), "GET", "/setup/wizard.js");
    ASSERT_EQ(script.status, 200);
    EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(test::request(site.port(), "GET", "/setup/style.css").header("Content-Type"),
              "text/css; charset=utf-8");

    // Request paths are compared whole with a fixed table and never turned into file names. That
    // is why index.html is not found under its own name either, while a known path with another
    // method gives 405.
    EXPECT_EQ(test::request(site.port(), "GET", "/setup/../options.cpp").status, 404);
    EXPECT_EQ(test::request(site.port(), "GET", "/setup/index.html").status, 404);
    EXPECT_EQ(test::request(site.port(), "POST", "/setup").status, 405);
    const auto root = test::request(site.port(), "GET", "/?port=7422&token=ab");
    EXPECT_EQ(root.status, 302);
    EXPECT_EQ(root.header("Location"), "/setup?port=7422&token=ab");
}

TEST(ServiceDoubleOptions, FlagsSetThePortsTheFilesAndTheAccount) {
    const auto parsed = parseOptions({"--api-port", "9000", "--site-port", "0", "--downloads",
                                      "/tmp/d", "--account", "bia@example.com:a:b"});
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_EQ(parsed->apiPort, 9000);
    EXPECT_EQ(parsed->sitePort, 0);
    EXPECT_EQ(parsed->downloadsDir, "/tmp/d");
    EXPECT_EQ(parsed->accountEmail, "bia@example.com");
    EXPECT_EQ(parsed->accountPassword, "a:b");

    const auto defaults = parseOptions({});
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->apiPort, 7480);
    EXPECT_EQ(defaults->sitePort, 7481);

    // In order: a flag without its value, a port of 0, one above 65535, one with trailing text, an
    // account without a colon, without an e-mail, without a password, and an unknown flag.
    const std::vector<std::vector<std::string>> bad = {
        {"--api-port"},          {"--api-port", "0"},       {"--api-port", "70000"},
        {"--site-port", "12x"},  {"--account", "no-colon"}, {"--account", ":p"},
        {"--account", "a@b.c:"}, {"--verbose", "1"},
    };
    for (const auto& args : bad)
        EXPECT_FALSE(parseOptions(args).has_value()) << args[0];
}

}  // namespace
}  // namespace quelvar::service_double
