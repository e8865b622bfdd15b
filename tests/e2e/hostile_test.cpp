// Hostile input and crowding against the real program under Wine: whatever a local process or a
// web page sends, and whatever a user leaves in the configuration file, the program stays up
// (or ends as it should), answers the page, runs one long operation at a time and touches
// nothing outside its own folders.
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "e2e/footprint_paths.hpp"
#include "e2e/service_double_fixture.hpp"

namespace quelvar::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kDeep = std::string(100000, '[') + std::string(100000, ']');

class Hostile : public ServiceDoubleSandbox {
  protected:
    // The page's first call answers, and in good time.
    void expectStateAnswers(const WizardLink& link, std::chrono::milliseconds within) {
        const auto started = std::chrono::steady_clock::now();
        const test::HttpAnswer state = call(link, "GET", "/api/state");
        EXPECT_EQ(state.status, 200) << state.raw;
        EXPECT_LT(std::chrono::steady_clock::now() - started, within);
    }
};

// A configuration file nested beyond reason reads as one that does not parse: no installation.
TEST_F(Hostile, ADeepConfigurationFileReadsAsNoInstallation) {
    const std::string config = hostPath(kConfigFile);
    fs::create_directories(fs::path(config).parent_path());
    std::ofstream(config, std::ios::binary) << kDeep;
    const auto link = startWizard();
    ASSERT_TRUE(link);

    expectStateAnswers(*link, 5s);
    EXPECT_NE(call(*link, "GET", "/api/state").body.find("\"existing_install\":false"),
              std::string::npos);
    const Progress retry = stream(*link, "/api/retry-start", 30s);
    ASSERT_TRUE(retry.ended) << retry.raw;
    ASSERT_FALSE(retry.lines.empty()) << retry.raw;
    EXPECT_EQ(retry.lines.front(), "ERRO: Instalacao nao encontrada nesta maquina");
    EXPECT_FALSE(waitSetupExit(0ms).has_value()) << "the program ended";
    EXPECT_EQ(test::request(link->port, "GET", "/health").status, 200);
}

// Deep bodies, silent connections and heads that never end: the page's calls still answer.
TEST_F(Hostile, DeepBodiesAndSilentConnectionsLeaveThePageServed) {
    const auto link = startWizard();
    ASSERT_TRUE(link);
    EXPECT_EQ(call(*link, "POST", "/api/set-name", kDeep).status, 200);
    EXPECT_EQ(call(*link, "POST", "/api/set-drive", kDeep).status, 200);

    std::vector<std::unique_ptr<test::StreamClient>> silent;
    for (int i = 0; i < 300; ++i) {
        silent.push_back(std::make_unique<test::StreamClient>(
            link->port, i % 2 == 0 ? "" : "GET /api/state HTTP/1.1\r\nHost: x"));
    }
    expectStateAnswers(*link, 3s);
    // Every one of them is closed once its head is overdue.
    for (const auto& client : silent)
        EXPECT_TRUE(client->waitForClose(20s));
    expectStateAnswers(*link, 3s);
    EXPECT_FALSE(waitSetupExit(0ms).has_value()) << "the program ended";
}

// Two installs posted together and an uninstall during the install: one install runs, the
// others are refused; a drive "letter" with a path in it makes no folder and reaches no file.
TEST_F(Hostile, OneOperationAtATimeAndNoPathForALetter) {
    const auto link = startWizard();
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(loginAndChoose(*link));
    const test::HttpAnswer drives =
        call(*link, "POST", "/api/set-drive",
             R"({"drives":[{"letter":"C:\\Windows\\qa-planted","bytes":1e9},)"
             R"({"letter":"\\\\127.0.0.1\\share","bytes":1e9},{"letter":"C","bytes":5e10}]})");
    EXPECT_EQ(drives.status, 200) << drives.raw;

    auto first = std::async(std::launch::async, [&] { return stream(*link, "/api/install"); });
    std::this_thread::sleep_for(300ms);
    for (const char* path : {"/api/install", "/api/uninstall"}) {
        SCOPED_TRACE(path);
        const Progress refused = stream(*link, path, 30s);
        ASSERT_TRUE(refused.ended) << refused.raw;
        ASSERT_EQ(refused.lines.size(), 2u) << refused.raw;
        EXPECT_EQ(refused.lines.front(), "ERRO: Outra operacao em andamento");
        EXPECT_EQ(refused.failure()["reason"], "Outra operacao em andamento");
    }
    const Progress install = first.get();
    ASSERT_TRUE(install.ended) << install.raw;
    ASSERT_FALSE(install.lines.empty());
    EXPECT_EQ(install.lines.back(), "COMPLETE") << install.raw;
    EXPECT_EQ(waitSetupExit(10s), 0) << setupOutput();
    EXPECT_EQ(hosts().size(), 1u) << "more than one registration";

    const std::string config = readWindowsFile(kConfigFile);
    EXPECT_EQ(config.find("qa-planted"), std::string::npos) << config;
    EXPECT_EQ(config.find("share"), std::string::npos) << config;
    EXPECT_NE(config.find(R"("letter": "C")"), std::string::npos) << config;
    for (const auto& entry : fs::directory_iterator(hostPath(R"(C:\windows)"))) {
        EXPECT_EQ(entry.path().filename().string().find("qa-planted"), std::string::npos)
            << entry.path();
    }
    EXPECT_TRUE(fs::exists(hostPath(R"(C:\Quelvar\QuelvarAgent.exe)")));
}

}  // namespace
}  // namespace quelvar::e2e
