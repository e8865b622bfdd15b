// Start and verification of the agent, and the wait for the service's confirmation, with short
// timings and local fakes for the agent's status endpoint and the service.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/placement.hpp"
#include "setup/agent/start.hpp"
#include "setup/agent/verified_start.hpp"
#include "setup/layout/layout.hpp"
#include "setup/service/connection.hpp"
#include "setup/service/downloads.hpp"
#include "support/command_recorder.hpp"
#include "support/fake_server.hpp"
#include "support/log_folder.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace quelvar {
namespace {

// The agent's status endpoint and the service's host info, both scripted by the test.
class FakeAgentAndService {
  public:
    // The handler captures this and reads the members below, so tests can change an answer between
    // calls without restarting the server. The two kinds of request are told apart by path.
    FakeAgentAndService()
        : server_([this](http::Request& r, http::ResponseWriter& w) {
              if (r.path == "/api/status") {
                  // Counted before the answer is chosen, so the first probe sees 1.
                  ++probes;
                  const int status = statusAnswer(probes.load());
                  w.writeHeader(status);
                  w.write(R"({"ws_connected":)" + std::string(wsConnected ? "true" : "false") +
                          R"(,"version":"2.0.9"})");
              } else if (r.path.starts_with("/hosts/")) {
                  ++infos;
                  // A request without the header leaves an empty token, which no test mistakes for
                  // "secret".
                  lastToken = r.headers.get("X-Host-Token").value_or("");
                  const auto [status, body] = hostInfo(infos.load());
                  w.writeHeader(status);
                  w.write(body);
              }
          }) {}
    std::string url() const { return server_.url(); }

    std::function<int(int probe)> statusAnswer = [](int) { return 200; };
    std::function<std::pair<int, std::string>(int call)> hostInfo = [](int) {
        return std::pair<int, std::string>{200, "{}"};
    };
    std::atomic<bool> wsConnected{false};
    std::atomic<int> probes{0};
    std::atomic<int> infos{0};
    std::string lastToken;

  private:
    // Declared last because members are built in order: the functions and counters the handler
    // uses exist before the server does, and outlive it on destruction.
    test::FakeServer server_;
};

class VerificationTest : public testing::Test {
  protected:
    void SetUp() override {
        layout().dashboardStatus = fake.url() + "/api/status";
        layout().apiBase = fake.url();
        layout().agent().path = test::testLingerPath();  // runs 1.5 s, then exits 3
        layout().watchdog().path = test::testLingerPath();
        layout().tray().path = test::testLingerPath();
        layout().startSettleDelay = 100ms;
        layout().startVerifyWindow = 400ms;
        layout().startProbePause = 100ms;
        layout().connectTimeout = 1s;
        layout().connectPollEvery = 100ms;
        layout().agentPublisher = "Quelvar Test Publisher";
        ASSERT_TRUE(test::daPastaAoLog());
        signerOf = [this](const platform::HeldFile& file) -> Result<std::string> {
            checked.push_back(file.path());
            return signer;
        };
    }
    std::string log() const { return test::slurp(layout().setupLogPath); }

    test::ScopedLayout keptLayout_;
    test::ScopedOverride<SignerOfFn> signerSlot_{signerOf};
    FakeAgentAndService fake;
    test::CommandRecorder commands;  // killResiduals only records
    std::vector<std::string> steps;  // what the start reported, in order
    const std::function<void(std::string_view)> step = [this](std::string_view text) {
        steps.emplace_back(text);
    };
    std::string signer = "Quelvar Test Publisher";
    std::vector<std::string> checked;  // files whose signature was asked, in order
};

// The baseline for the tests below: one attempt costs one kill of leftovers and, with a ready
// agent, one probe.
TEST_F(VerificationTest, AnAgentThatAnswersAtOnceSucceedsInTheFirstAttempt) {
    const Verification v = startAndVerify(step);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.reason, "");
    EXPECT_EQ(fake.probes.load(), 1);
    EXPECT_EQ(commands.kills(), 1);
    EXPECT_TRUE(steps.empty());  // nothing reaches the stream
    // Each of the three was checked before it was started.
    EXPECT_EQ(checked, (std::vector<std::string>{layout().agent().path, layout().watchdog().path,
                                                 layout().tray().path}));
    // The version comes from the fake's JSON. ws_connected=false does not fail the start; the
    // connection to the service is judged separately by waitForConnection.
    EXPECT_NE(log().find("[start] OK tentativa 1: processo vivo + dashboard 7420 respondendo "
                         "(agente v2.0.9, ws_connected=false)"),
              std::string::npos);
}

TEST_F(VerificationTest, AMissingAgentFailsThreeTimesWithoutSettling) {
    // The temporary folder object ends with this statement and the file was never made, so
    // starting it must fail.
    layout().agent().path = test::TempDir().file("QuelvarAgent.exe");
    const auto started = std::chrono::steady_clock::now();
    const Verification v = startAndVerify(step);
    // Three full attempts would take 3 x 500ms = 1.5s, so staying under 1s shows that a failed
    // start does not sit through the probing window.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.reason, "O agente nao pode ser iniciado");
    EXPECT_TRUE(
        v.detail.starts_with("tentativa 3: erro ao iniciar " + layout().agent().path + ": "))
        << v.detail;
    EXPECT_EQ(commands.kills(), 3);
}

// A program in the install folder that is not the publisher's (one a user put where a program
// was missing) is never started, elevated as the setup is.
TEST_F(VerificationTest, AProgramNotSignedByThePublisherIsNeverStarted) {
    signer = "Someone Else";
    // One attempt keeps checked down to a single entry; with more, the agent's path would appear
    // again.
    layout().startAttempts = 1;
    const Verification v = startAndVerify(step);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.reason, "O agente nao pode ser iniciado");
    EXPECT_TRUE(
        v.detail.starts_with("tentativa 1: erro ao iniciar " + layout().agent().path + ": "))
        << v.detail;
    EXPECT_NE(v.detail.find("\"Someone Else\""), std::string::npos) << v.detail;
    EXPECT_EQ(fake.probes.load(), 0);
    // The agent's refusal ends the attempt, so the watchdog and the tray are not even checked.
    EXPECT_EQ(checked, std::vector<std::string>{layout().agent().path});
}

TEST_F(VerificationTest, AnAgentThatEndsAtOnceClosedByItself) {
    layout().agent().path = test::testChildPath();  // exits 0 at once
    // Long enough for the child to have ended under a sanitizer on a loaded machine.
    layout().startSettleDelay = 1s;
    const Verification v = startAndVerify(step);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.reason, "O agente foi iniciado mas fechou sozinho");
    // An exit code of 0 is no error, so it prints as <nil>. The process is found dead before the
    // first probe, which is why the count below stays at zero.
    EXPECT_EQ(v.detail, "tentativa 3: processo morreu antes da verificacao (<nil>)");
    EXPECT_EQ(fake.probes.load(), 0);
}

TEST_F(VerificationTest, AnAgentAnswering500RunsOutOfTime) {
    fake.statusAnswer = [](int) { return 500; };
    layout().startAttempts = 1;
    const Verification v = startAndVerify(step);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.reason, "O agente iniciou mas nao respondeu");
    // The 500ms equals startSettleDelay plus startVerifyWindow, 100ms + 400ms from SetUp, not the
    // window alone.
    EXPECT_EQ(v.detail,
              "tentativa 1: processo vivo, mas o painel local 127.0.0.1:7420 nao respondeu em "
              "500ms (status 500)");
    // A 400ms window with a 100ms pause has room for about four probes. An error status therefore
    // means try again, not give up.
    EXPECT_GE(fake.probes.load(), 4);
}

TEST_F(VerificationTest, AWatchdogThatCannotStartIsOnlyAWarning) {
    layout().watchdog().path = test::TempDir().file("QuelvarWatchdog.exe");
    layout().tray().path = test::TempDir().file("QuelvarTray.exe");
    const Verification v = startAndVerify(step);
    EXPECT_TRUE(v.ok);
    // The exact list also shows that the tray's failure goes to the log alone, while the
    // watchdog's is told to the person.
    EXPECT_EQ(steps, std::vector<std::string>{
                         "DONE: Aviso: watchdog nao iniciou (o agente segue rodando)"});
    EXPECT_NE(log().find("[start] AVISO: tray nao iniciou: "), std::string::npos);
}

TEST_F(VerificationTest, AnAgentThatAnswersOnlyInTheThirdAttemptSucceeds) {
    // Keyed to the kills rather than the probe number, because how many probes fit in an attempt
    // depends on timing. The third kill comes before the third start, so that attempt is the first
    // to see 200.
    fake.statusAnswer = [this](int) { return commands.kills() >= 3 ? 200 : 503; };
    layout().startVerifyWindow = 200ms;
    const Verification v = startAndVerify(step);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.detail, "");
    EXPECT_EQ(commands.kills(), 3);
    EXPECT_NE(log().find("[start] OK tentativa 3"), std::string::npos);
}

TEST_F(VerificationTest, ConfirmationRules) {
    struct Case {
        const char* name;
        // The host as the service knew it beforehand. Without one, the first non-empty heartbeat
        // counts as new.
        std::optional<hostSnapshot> baseline;
        std::function<std::pair<int, std::string>(int)> hostInfo;
        bool ok;
        std::string logged;  // the confirmation line, or the failure detail
    };
    const hostSnapshot old{"online", "2026-12-16T10:00:00Z", "203.0.113.9"};
    const Case cases[] = {
        {"a first heartbeat without baseline", std::nullopt,
         [](int) {
             return std::pair<int, std::string>{200, R"({"last_heartbeat":"t1"})"};
         },
         true, "CONFIRMADA: heartbeat novo no servidor (last_heartbeat=t1)"},
        {"the same heartbeat never confirms", old,
         [&](int) {
             return std::pair<int, std::string>{200, R"({"status":"online","last_heartbeat":")" +
                                                         old.LastHeartbeat +
                                                         R"(","public_ip":"198.51.100.1"})"};
         },
         false,
         "ultimo estado: servidor ainda sem sinal do agente (status=online, last_heartbeat=\"" +
             old.LastHeartbeat + "\")"},
        {"a handshake the baseline lacked", hostSnapshot{"", "t0", ""},
         [](int call) {
             return std::pair<int, std::string>{
                 200, call < 3 ? R"({"last_heartbeat":"t0"})"
                               : R"({"last_heartbeat":"t0","public_ip":"1.2.3.4"})"};
         },
         true, "CONFIRMADA: servidor registrou o handshake (public_ip=1.2.3.4)"},
        {"empty heartbeats are not new", std::nullopt,
         [](int) {
             return std::pair<int, std::string>{200, R"({"status":"offline"})"};
         },
         false, "(status=offline, last_heartbeat=\"\")"},
        {"refused throughout", std::nullopt,
         [](int) {
             return std::pair<int, std::string>{401, "{}"};
         },
         false,
         "timeout de 1s; ws local=false; ultimo estado: erro ao consultar o servidor: status 401"},
        {"not JSON", std::nullopt,
         [](int) {
             return std::pair<int, std::string>{200, "<html>"};
         },
         false, "ultimo estado: erro ao consultar o servidor: json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.hostInfo = c.hostInfo;
        // The handshake row counts calls from 1, so the count left by the row before must go.
        fake.infos = 0;
        const Verification v = waitForConnection("host-1", "secret", c.baseline);
        EXPECT_EQ(v.ok, c.ok);
        if (c.ok) {
            // The rows share one log path, but the two confirmation texts differ, so a line from
            // one cannot pass for the other.
            EXPECT_NE(log().find("[conexao] " + c.logged), std::string::npos);
        } else {
            EXPECT_EQ(v.reason, "A maquina nao conectou a rede Quelvar");
            EXPECT_NE(v.detail.find(c.logged), std::string::npos) << v.detail;
        }
    }
    EXPECT_EQ(fake.lastToken, "secret");
}

TEST_F(VerificationTest, ALocalConnectionChangesTheReason) {
    fake.wsConnected = true;
    // An empty object has neither heartbeat nor address, so the service does not confirm and the
    // wait runs to its timeout. The agent's own word changes the reason given, not the result.
    fake.hostInfo = [](int) { return std::pair<int, std::string>{200, "{}"}; };
    const Verification v = waitForConnection("h", "t", std::nullopt);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.reason, "O agente conectou, mas a rede nao confirmou a tempo");
    EXPECT_NE(v.detail.find("ws local=true"), std::string::npos);
}

TEST_F(VerificationTest, NoTimeToWaitMakesNoQuery) {
    layout().connectTimeout = 0s;
    const Verification v = waitForConnection("h", "t", std::nullopt);
    EXPECT_FALSE(v.ok);
    // With no query made there is no last answer, so the detail falls back to a fixed text.
    EXPECT_EQ(v.detail, "timeout de 0s; ws local=false; ultimo estado: sem resposta do servidor");
    EXPECT_EQ(fake.infos.load(), 0);
    // A missing baseline is logged like one with empty fields.
    EXPECT_NE(log().find("[conexao] aguardando confirmacao do servidor (baseline: "
                         "last_heartbeat=\"\" public_ip=\"\", timeout 0s)"),
              std::string::npos);
}

TEST_F(VerificationTest, HostIdsStayOnePathSegment) {
    // Declared before the server, whose handler writes to it, so it is still there while the
    // server shuts down.
    std::string path;
    test::FakeServer service([&](http::Request& r, http::ResponseWriter& w2) {
        path = r.path;
        w2.write("{}");
    });
    layout().apiBase = service.url();
    EXPECT_TRUE(fetchHostInfo("abc-123", "t").has_value());
    EXPECT_EQ(path, "/hosts/abc-123/info");
    // Escaped, the id reaches the service whole (decoded here by the server); unescaped, a
    // client would have resolved it to /admin/info.
    fetchHostInfo("../admin", "t");
    // The first call left /hosts/abc-123/info here, so a second request that did not arrive would
    // fail this line too.
    EXPECT_EQ(path, "/hosts/../admin/info");
}

}  // namespace
}  // namespace quelvar
