// Every unit test runs with the program's layout inside one temporary directory, so that no test
// can touch the machine's real installation, registry or log.
#include <gtest/gtest.h>

#include <memory>

#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"
#include "support/temp_dir.hpp"

namespace {

class SandboxEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        root_ = std::make_unique<quelvar::test::TempDir>();
        quelvar::Layout& l = quelvar::layout();
        l.quelvarDir = root_->file("Quelvar");
        l.dataDir = root_->file("ProgramData/Quelvar");
        l.setupLogPath = root_->file("ProgramData/Quelvar/setup.log");
        l.agent().path = root_->file("Quelvar/QuelvarAgent.exe");
        l.watchdog().path = root_->file("Quelvar/QuelvarWatchdog.exe");
        l.tray().path = root_->file("Quelvar/QuelvarTray.exe");
        l.setupExe = root_->file("Quelvar/QuelvarSetup.exe");
        l.configFile = root_->file("ProgramData/Quelvar/config.json");
        l.siteOrigin = "https://site.test";
        l.apiBase = "http://127.0.0.1:1";
    }
    void TearDown() override { root_.reset(); }

  private:
    std::unique_ptr<quelvar::test::TempDir> root_;
};

// Each test starts with a log of its own: no line of an earlier test waits in memory for its
// folder, and no folder an earlier test gave the log is written to.
class FreshLog : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { quelvar::setupLogRecomeca(); }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::AddGlobalTestEnvironment(new SandboxEnvironment);  // gtest takes ownership
    testing::UnitTest::GetInstance()->listeners().Append(new FreshLog);
    return RUN_ALL_TESTS();
}
