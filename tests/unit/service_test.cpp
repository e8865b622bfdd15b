// The account calls, the relay endpoints, the agent probe and the state answer, against local
// fake servers over real sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/files.hpp"
#include "setup/agent/status.hpp"
#include "setup/footprint/config.hpp"
#include "setup/layout/layout.hpp"
#include "setup/service/account.hpp"
#include "setup/wizard/server.hpp"
#include "support/disk.hpp"
#include "support/fake_server.hpp"
#include "support/recording_writer.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace quelvar {
namespace {

// A service that answers every request with what the test scripted, and records requests.
class ScriptedService {
  public:
    // The defaults stand for a successful JSON answer, so a test names only what differs. A
    // negative status is never sent: it tells the handler to keep the request open without
    // answering.
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
    };
    // The handler captures this and uses the members below, so the object has to stay where it was
    // built for as long as the server runs.
    ScriptedService()
        : server_([this](http::Request& r, http::ResponseWriter& w) {
              Reply reply;
              {
                  // The lock covers the recording and the lookup only. The reply is copied out, so
                  // a request that is held open afterwards does not keep the mutex.
                  std::lock_guard lock(mu_);
                  // A body that cannot be read is recorded as an empty one.
                  requests.push_back({r.method, r.path, r.headers, r.readBody().value_or("")});
                  // A path with no script gets 404 and an empty object. The contains check
                  // matters, since operator[] alone would insert a default Reply and answer 200.
                  reply = replies.contains(r.path) ? replies[r.path] : Reply{404, "{}"};
              }
              if (reply.status < 0) {
                  server_.holdUntilReleased();
                  return;
              }
              w.header().set("Content-Type", reply.contentType);
              w.writeHeader(reply.status);
              w.write(reply.body);
          }) {}
    std::string url() const { return server_.url(); }

    struct Recorded {
        std::string method, path;
        http::Headers headers;
        std::string body;
    };
    // Keyed by request path alone, whatever the method. Assigning again between two calls changes
    // the next answer.
    std::map<std::string, Reply> replies;
    std::vector<Recorded> requests;

  private:
    std::mutex mu_;
    // Declared last so that the mutex, the replies and the requests exist before the server does
    // and are destroyed after it; its handler touches all three.
    test::FakeServer server_;
};

// Points the account calls and the agent probe at one ScriptedService, which tells them apart by
// path, and the configuration at a temporary file that does not exist until a test writes it.
class ServiceTest : public testing::Test {
  protected:
    void SetUp() override {
        layout().apiBase = service.url();
        layout().dashboardStatus = service.url() + "/api/status";
        // The lambda reads the member through this, so it must not be called once the fixture is
        // gone.
        configPath = [this] { return configFile_; };
    }
    test::ScopedLayout keptLayout_;
    // Built from configPath before SetUp runs, so it sees the function that was in place before
    // the test's own.
    test::ScopedOverride<ConfigPathFn> configSlot_{configPath};
    ScriptedService service;
    test::TempDir dir_;
    // Uses dir_, so it has to stay declared after it.
    std::string configFile_ = dir_.file("config.json");
};

TEST_F(ServiceTest, LoginReturnsTheTokenOrTheReasonItFailed) {
    struct Case {
        ScriptedService::Reply reply;
        std::string expected;  // the token, or the error text
        bool ok;
    };
    // Only status 200 counts as success: 201 fails even with a token in the body. A body that is
    // not JSON, an empty token and a missing one all end in the same error text.
    const Case cases[] = {
        {{200, R"({"access_token":"tk","user":{}})"}, "tk", true},
        {{201, R"({"access_token":"tk"})"}, "status 201", false},
        {{401, R"({"error":"senha"})"}, "status 401", false},
        {{200, "not json"}, "token vazio", false},
        {{200, R"({"access_token":""})"}, "token vazio", false},
        {{200, "{}"}, "token vazio", false},
    };
    for (const Case& c : cases) {
        service.replies["/auth/login"] = c.reply;
        // The quote and the backslash in the password are there for the body check below, which
        // expects each of them escaped.
        const auto token = apiLogin("ana@example.com", "p\"w\\d");
        // Has to be an ASSERT: the next line dereferences the token or reads the error, depending
        // on c.ok.
        ASSERT_EQ(token.has_value(), c.ok);
        EXPECT_EQ(c.ok ? *token : token.error().text(), c.expected);
    }
    // Each case sends the same credentials, so looking at the last request is enough.
    const auto& sent = service.requests.back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(sent.body, R"({"email":"ana@example.com","password":"p\"w\\d"})");
}

TEST_F(ServiceTest, RegistrationSendsTheSortedHostRecord) {
    service.replies["/hosts/register"] = {201, R"({"host_id":"h-1","host_token":"ht"})"};
    // The last two numbers are the upload and then the download speed: the checks below find 93.75
    // under install_download_mbps.
    auto registered = apiRegisterHost("tk", "guid-1", "Sala", "flex", 250, 12.4, 93.75);
    ASSERT_TRUE(registered.has_value()) << registered.error().text();
    EXPECT_EQ(registered->hostID, "h-1");
    EXPECT_EQ(registered->hostToken, "ht");
    const auto& sent = service.requests.back();
    EXPECT_EQ(sent.headers.get("Authorization"), "Bearer tk");
    const std::string& body = sent.body;
    // Alphabetical, the order in which the members must appear in the body.
    const std::vector<std::string> order = {
        "agent_version",       "cpu_model", "hardware_id", "install_download_mbps",
        "install_upload_mbps", "mode",      "name",        "ram_gb",
        "reserved_gb"};
    std::size_t at = 0;
    for (const auto& member : order) {
        const auto found = body.find("\"" + member + "\":");
        ASSERT_NE(found, std::string::npos) << member << " in " << body;
        // Each member must start after the one before it. Starting from 0 works for the first as
        // well, because the opening brace takes position 0 and its quote comes later.
        EXPECT_GT(found, at) << member;
        at = found;
    }
    EXPECT_NE(body.find(R"("install_download_mbps":93.75)"), std::string::npos);
    // The closing brace in the pattern also proves that reserved_gb is the last member.
    EXPECT_NE(body.find(R"("reserved_gb":250})"), std::string::npos);
    EXPECT_NE(body.find(R"("agent_version":"2.0.9")"), std::string::npos);

    // A speed of 0 is left out of the record instead of being sent as 0: upload 5 with download 0
    // sends only the upload member, and two zeros send neither.
    apiRegisterHost("tk", "guid-1", "Sala", "flex", 50, 5, 0);
    EXPECT_NE(service.requests.back().body.find("install_upload_mbps"), std::string::npos);
    EXPECT_EQ(service.requests.back().body.find("install_download_mbps"), std::string::npos);
    apiRegisterHost("tk", "guid-1", "Sala", "flex", 50, 0, 0);
    EXPECT_EQ(service.requests.back().body.find("_mbps"), std::string::npos);
}

TEST_F(ServiceTest, RegistrationFailures) {
    // The second value is the expected error text, and an empty one means that the registration
    // succeeds. The 403 case carries a host_id to show that the status is judged before the body.
    const std::pair<ScriptedService::Reply, std::string> cases[] = {
        {{200, "{}"}, "host_id vazio"},
        {{403, R"({"host_id":"x"})"}, "status 403"},
        {{200, R"({"host_id":"h","host_token":null})"}, ""},  // an empty host token is accepted
    };
    for (const auto& [reply, error] : cases) {
        service.replies["/hosts/register"] = reply;
        const auto registered = apiRegisterHost("tk", "g", "n", "m", 1, 0, 0);
        // Success is mapped to an empty string so that one comparison serves both outcomes.
        EXPECT_EQ(registered.has_value() ? std::string() : registered.error().text(), error);
    }
}

// Runs one request through the route table, with the token.
test::RecordingWriter call(Server& server, const std::string& path, const std::string& body,
                           const std::string& method = "POST") {
    http::Request request;
    request.method = method;
    request.path = path;
    // The server is not bound: its port is 0, and so is the one a browser would name.
    request.headers.add("Host", "127.0.0.1:0");
    // Must equal the token the tests give to their Server, which is why each of them builds it
    // from the same 64 characters.
    request.headers.add("X-Setup-Token", std::string(64, 'd'));
    // Captures a copy of the body, so the reader does not depend on the caller's string.
    request.readBody = [body] { return Result<std::string>(body); };
    test::RecordingWriter w;
    server.serveHTTP(request, w);
    return w;
}

TEST_F(ServiceTest, RelayPassesBodiesThroughAndKeepsAcceptedCredentials) {
    State state;
    Server server(state, std::string(64, 'd'));
    // The uneven spacing, the member order and the extra array would not survive parsing and
    // writing out again, so an equal body proves that the relay forwards the bytes it was given.
    const std::string page =
        "{ \"password\" : \"s3nha\",\"email\":\"ana@x.com\", \"extra\": [1, 2] }";

    // The service answers with HTML on purpose. The body must pass through, while the page is
    // still told application/json.
    service.replies["/auth/login"] = {200, "<html>ok</html>", "text/html"};
    auto w = call(server, "/api/login", page);
    EXPECT_EQ(service.requests.back().body, page);  // byte for byte
    EXPECT_EQ(service.requests.back().method, "POST");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(w.body, "<html>ok</html>");
    EXPECT_EQ(w.headers.get("Access-Control-Allow-Origin"), layout().siteOrigin);
    // The reply holds no credentials here, so the stored pair can only come from the request body.
    EXPECT_EQ(state.snapshot().Email, "ana@x.com");
    EXPECT_EQ(state.snapshot().Password, "s3nha");

    service.replies["/auth/login"] = {401, R"({"error":"Senha incorreta"})"};
    w = call(server, "/api/login", R"({"email":"outro@x.com","password":"x"})");
    EXPECT_EQ(w.status, 401);
    EXPECT_EQ(w.body, R"({"error":"Senha incorreta"})");
    EXPECT_EQ(state.snapshot().Email, "ana@x.com");  // a refusal keeps the accepted pair

    service.replies["/auth/login"] = {201, "{}"};
    call(server, "/api/login", R"({"email":"b@x.com","password":"x"})");
    EXPECT_EQ(state.snapshot().Email, "ana@x.com");  // 201 is no login success

    // Registration accepts 201, which login does not. The page's request is a GET here, yet the
    // service must receive a POST.
    service.replies["/auth/register"] = {201, R"({"id":1})"};
    w = call(server, "/api/register", R"({"email":"novo@x.com","password":"p"})", "GET");
    EXPECT_EQ(w.status, 201);
    EXPECT_EQ(service.requests.back().method, "POST");
    EXPECT_EQ(service.requests.back().path, "/auth/register");
    EXPECT_EQ(state.snapshot().Email, "novo@x.com");
}

TEST_F(ServiceTest, RelayAnswers502WhenTheServiceCannotBeReached) {
    State state;
    Server server(state, std::string(64, 'd'));
    // Replaces the address from SetUp, so the request goes to a port where the scripted service is
    // not listening.
    layout().apiBase = "http://127.0.0.1:" + std::to_string(test::freePortRange(1));
    const auto w = call(server, "/api/register", R"({"email":"a","password":"b"})");
    EXPECT_EQ(w.status, 502);
    // This answer is the relay's own and ends in a newline, unlike the bodies passed through from
    // the service.
    EXPECT_EQ(w.body, "{\"error\":\"Erro ao conectar com servidor\"}\n");
    EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
    // Without an answer from the service nothing is stored, so the state keeps its empty start
    // value.
    EXPECT_EQ(state.snapshot().Email, "");
}

TEST_F(ServiceTest, AgentProbe) {
    struct Case {
        ScriptedService::Reply reply;
        bool ok;
        // Holds the version when ok is true and the error text otherwise. An empty text in a
        // failing case means that the wording is not checked.
        std::string versionOrError;
        bool connected;
    };
    // An empty object and a JSON null both count as an agent that answers, with no version and no
    // connection. Text after the first JSON value is ignored, but an empty body or a member of the
    // wrong type fails the probe.
    const Case cases[] = {
        {{200, R"({"ws_connected":true,"version":"2.1.0","uptime":5})"}, true, "2.1.0", true},
        {{200, "{}"}, true, "", false},
        {{200, "null"}, true, "", false},
        {{200, R"({"version":"2.0.9"} trailing)"}, true, "2.0.9", false},
        {{200, ""}, false, "", false},
        {{200, R"({"ws_connected":"yes"})"}, false, "", false},
        {{503, "down"}, false, "status 503", false},
    };
    for (const Case& c : cases) {
        service.replies["/api/status"] = c.reply;
        const auto status = localDashboard();
        ASSERT_EQ(status.has_value(), c.ok) << c.reply.body;
        if (c.ok) {
            EXPECT_EQ(status->Version, c.versionOrError);
            EXPECT_EQ(status->WSConnected, c.connected);
        } else if (!c.versionOrError.empty()) {
            EXPECT_EQ(status.error().text(), c.versionOrError);
        }
    }
}

TEST_F(ServiceTest, AgentProbeGivesUpAfterTwoSeconds) {
    service.replies["/api/status"] = {-1, ""};  // accepts and never answers
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(localDashboard().has_value());
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound sits a little under two seconds to tolerate timer rounding, and the upper
    // one leaves room for a busy machine.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 4s);
}

TEST_F(ServiceTest, StateDescribesAnExistingInstallation) {
    State state;
    Server server(state, std::string(64, 'd'));
    auto stateJson = [&] { return call(server, "/api/state", "", "GET").body; };
    EXPECT_TRUE(stateJson().starts_with(R"({"drives":)"));
    EXPECT_TRUE(stateJson().ends_with(R"(,"existing_install":false})"
                                      "\n"));

    service.replies["/api/status"] = {200, R"({"version":"2.1.0"})"};
    ASSERT_TRUE(
        test::writeFile(configFile_,
                        R"({"host_id":"h","host_token":"t","machine_name":"M","mode":"flex",)"
                        R"("drive_configs":[{"letter":"C","reserved_bytes":100000000000},)"
                        R"({"letter":"D","reserved_bytes":100000000000}],"agent_version":"2.0.9"})")
            .has_value());
    const std::string installed = stateJson();
    EXPECT_NE(installed.find(R"("agent_version":"2.1.0","available_version":"2.0.9",)"
                             R"("drive_configs":[{"letter":"C","reserved_bytes":100000000000},)"
                             R"({"letter":"D","reserved_bytes":100000000000}],)"),
              std::string::npos)
        << installed;
    EXPECT_NE(installed.find(R"("existing_agent_version":"2.1.0","existing_install":true,)"
                             R"("existing_machine":"M","existing_mode":"flex",)"
                             R"("existing_reserved_gb":200,"host_id":"h","host_token":"t",)"
                             R"("machine_name":"M","mode":"flex","reserved_bytes":200000000000})"),
              std::string::npos)
        << installed;

    // Without reservations the top-level total counts; without either it is 0. The agent that
    // answers without a version leaves the file's.
    service.replies["/api/status"] = {200, R"({"version":""})"};
    test::writeFile(configFile_,
                    R"({"host_id":"h","reserved_bytes":200000000000,"agent_version":"1.0"})");
    std::string s = stateJson();
    EXPECT_NE(s.find(R"("agent_version":"1.0",)"), std::string::npos) << s;
    EXPECT_NE(s.find(R"("drive_configs":null,)"), std::string::npos) << s;
    EXPECT_NE(s.find(R"("existing_reserved_gb":200,)"), std::string::npos) << s;
    test::writeFile(configFile_, R"({"host_id":"h","drive_configs":[],"reserved_bytes":7})");
    s = stateJson();
    EXPECT_NE(s.find(R"("drive_configs":[],)"), std::string::npos) << s;
    EXPECT_NE(s.find(R"("reserved_bytes":7})"), std::string::npos) << s;
    test::writeFile(configFile_, R"({"host_id":"h"})");
    s = stateJson();
    EXPECT_NE(s.find(R"("existing_reserved_gb":0,)"), std::string::npos) << s;

    test::writeFile(configFile_, R"({"host_id":""})");
    EXPECT_NE(stateJson().find(R"("existing_install":false})"), std::string::npos);
}

TEST_F(ServiceTest, HardwareAnswer) {
    State state;
    Server server(state, std::string(64, 'd'));
    const std::string body = call(server, "/api/hardware", "", "GET").body;
    // The values depend on the machine that runs the test, so only the member names and their
    // order are checked.
    EXPECT_TRUE(body.starts_with(R"({"cpu_name":")")) << body;
    EXPECT_NE(body.find(R"(,"ram_gb":)"), std::string::npos) << body;
}

}  // namespace
}  // namespace quelvar
