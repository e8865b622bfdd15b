// The install, retry-start, update and uninstall pipelines in one process: a local fake service
// and agent endpoint, recorded tool commands, downloads that place a real program, and the whole
// installation under one folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "setup/agent/verified_start.hpp"
#include "setup/footprint/config.hpp"
#include "setup/layout/layout.hpp"
#include "setup/service/downloads.hpp"
#include "setup/wizard/server.hpp"
#include "setup/wizard/state.hpp"
#include "support/command_recorder.hpp"
#include "support/disk.hpp"
#include "support/fake_server.hpp"
#include "support/machine_state.hpp"
#include "support/recording_writer.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

namespace quelvar::test {

using namespace std::chrono_literals;

inline const std::string kToken(64, 'e');

// The service and the agent's status endpoint: the host comes online once the agent has been
// probed, as a real agent's heartbeat would reach the service after it starts.
class FakeService {
  public:
    FakeService()
        : server_([this](http::Request& r, http::ResponseWriter& w) {
              std::string body = r.readBody().value_or("");
              if (r.path == "/auth/login") {
                  reply(w, loginStatus, R"({"access_token":"acc"})");
              } else if (r.path == "/hosts/register") {
                  registrations.push_back(body);
                  reply(w, 201, registerBody);
              } else if (r.path.starts_with("/hosts/") && r.path.ends_with("/info")) {
                  // Each start of the agent is a newer heartbeat than the one before it.
                  reply(w, 200,
                        probed ? R"({"status":"online","last_heartbeat":"t)" +
                                     std::to_string(1 + probes) + R"("})"
                               : std::string(R"({"status":"offline","last_heartbeat":"t1"})"));
              } else if (r.path == "/api/status") {
                  probed = true;
                  ++probes;
                  reply(w, 200, R"({"ws_connected":true,"version":"2.0.9"})");
              } else {
                  reply(w, 404, "{}");
              }
          }) {}
    static void reply(http::ResponseWriter& w, int status, const std::string& body) {
        w.header().set("Content-Type", "application/json");
        w.writeHeader(status);
        w.write(body);
    }
    std::string url() const { return server_.url(); }

    std::atomic<int> loginStatus{200};
    std::string registerBody = R"({"host_id":"h-1","host_token":"ht-1"})";
    std::vector<std::string> registrations;
    std::atomic<bool> probed{false};
    std::atomic<int> probes{0};

  private:
    FakeServer server_;
};

class PipelineTest : public testing::Test {
  public:
    void SetUp() override { useRoot(dir_.path()); }

    // Puts the whole installation, its records and the lock under `root`.
    void useRoot(const std::string& root) {
        root_ = root;
        machine_.reset();
        machine_.emplace(file("machine"));
        Layout& l = layout();
        l.quelvarDir = file("Quelvar");
        l.dataDir = file("ProgramData/Quelvar");
        l.setupLogPath = file("ProgramData/Quelvar/setup.log");
        l.configFile = file("ProgramData/Quelvar/config.json");
        l.chunksDirFormat = file("%s/Quelvar/chunks");
        l.agent().path = file("Quelvar/QuelvarAgent.exe");
        l.watchdog().path = file("Quelvar/QuelvarWatchdog.exe");
        l.tray().path = file("Quelvar/QuelvarTray.exe");
        l.setupExe = file("Quelvar/QuelvarSetup.exe");
        l.apiBase = service.url();
        l.dashboardStatus = service.url() + "/api/status";
        l.agentPublisher = "Quelvar Test Publisher";
        l.speedTestDuration = 300ms;
        l.speedTestWarmup = 100ms;
        l.startSettleDelay = 100ms;
        l.startVerifyWindow = 500ms;
        l.startProbePause = 100ms;
        l.connectTimeout = 2s;
        l.connectPollEvery = 100ms;
        l.terminalPause = 10ms;
        l.updateKillPause = 10ms;
        l.pausaUninstall = 20ms;
        configPath = configPathDefault;
        // Each transfer places a real program that runs for a while, as an agent would.
        downloadExe = [this](const std::string& url, const std::string& dest) -> Status {
            if (url.ends_with(failDownload))
                return fail("exit status 1");
            auto program = platform::readFile(testLingerPath());
            if (!program)
                return fail(program.error());
            if (auto written = test::writeFile(dest, *program); !written)
                return written;
            std::filesystem::permissions(std::filesystem::u8path(dest),
                                         std::filesystem::perms::owner_all);
            return {};
        };
        signerOf = [this](const platform::HeldFile& file) -> Result<std::string> {
            if (!unsignedDownload.empty() &&
                file.path().find(unsignedDownload) != std::string::npos) {
                return fail("o arquivo nao tem assinatura digital");
            }
            return std::string("Quelvar Test Publisher");
        };
    }

    // The stream's messages, one per event.
    std::vector<std::string> run(const std::string& path) { return runOn(server_, path); }
    // The same, on the page of another run (one started after this run's wizard ended).
    std::vector<std::string> runOn(Server& server, const std::string& path) {
        http::Request request;
        request.method = "POST";
        request.path = path;
        // The server is not bound: its port is 0, and so is the one a browser would name.
        request.headers.add("Host", "127.0.0.1:0");
        request.headers.add("X-Setup-Token", kToken);
        RecordingWriter w;
        server.serveHTTP(request, w);
        EXPECT_EQ(w.headers.get("Content-Type"), "text/event-stream");
        std::vector<std::string> messages;
        std::istringstream events(w.body);
        for (std::string line; std::getline(events, line);) {
            if (line.starts_with("data: "))
                messages.push_back(line.substr(6));
        }
        return messages;
    }
    // What /api/state says about an existing installation.
    bool looksInstalled() { return looksInstalledOn(server_); }
    bool looksInstalledOn(Server& server) {
        http::Request request;
        request.method = "GET";
        request.path = "/api/state";
        request.headers.add("Host", "127.0.0.1:0");
        request.headers.add("X-Setup-Token", kToken);
        RecordingWriter w;
        server.serveHTTP(request, w);
        return w.body.find(R"("existing_install":true)") != std::string::npos;
    }
    std::string log() const { return slurp(layout().setupLogPath); }
    // A path under the root (the name may hold '/').
    std::string file(const std::string& name) const {
        std::string path = root_ + separator();
        for (const char c : name)
            path += c == '/' ? separator() : c;
        return path;
    }
    void login() { state_.setCredentials("ana@x.com", "s3nha"); }

    ScopedLayout keptLayout_;
    ScopedOverride<DownloadExeFn> downloadSlot_{downloadExe};
    ScopedOverride<SignerOfFn> signerSlot_{signerOf};
    ScopedOverride<ConfigPathFn> configSlot_{configPath};
    TempDir dir_;
    std::string root_;
    std::optional<ScopedMachineState> machine_;
    FakeService service;
    CommandRecorder commands;
    State state_;
    Server server_{state_, kToken};
    std::string failDownload = "\x01";
    std::string unsignedDownload;
};

}  // namespace quelvar::test
