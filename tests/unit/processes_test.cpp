#include "setup/agent/processes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "setup/footprint/layout.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace quelvar {
namespace {

std::pair<bool, MaybeError> waitForExit(const startedProc& proc) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto state = proc.alive();
    while (state.first && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        state = proc.alive();
    }
    return state;
}

TEST(RunHidden, ReportsTheExitStatus) {
    const std::string child = test::testChildPath();
    EXPECT_TRUE(runHiddenDefault(child, {"exit", "0"}).has_value());
    const Status failed = runHiddenDefault(child, {"exit", "1"});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "exit status 1");
    const Status missing = runHiddenDefault("quelvar-no-such-tool", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().text().find("quelvar-no-such-tool"), std::string::npos);
}

TEST(RunHiddenOutput, CapturesAllOfStandardOutput) {
    const CapturedRun ok = runHiddenOutput(test::testChildPath(), {"print", "1000000"});
    EXPECT_FALSE(ok.error.has_value());
    EXPECT_EQ(ok.output, std::string(1000000, 'x'));
    const CapturedRun failed = runHiddenOutput(test::testChildPath(), {"print", "10", "exit", "3"});
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_EQ(failed.error->text(), "exit status 3");
    EXPECT_EQ(failed.output, "xxxxxxxxxx");
}

TEST(StartTracked, ReportsTheExitToEveryLaterLook) {
    auto zero = startTracked("QuelvarAgent", test::testChildPath());
    ASSERT_TRUE(zero.has_value());
    EXPECT_GT((*zero)->pid, 0);
    const auto [running, result] = waitForExit(**zero);
    EXPECT_FALSE(running);
    EXPECT_FALSE(result.has_value());  // exit code 0 prints as <nil>
    EXPECT_EQ((*zero)->alive(), std::make_pair(false, MaybeError()));

    auto missing = startTracked("QuelvarAgent", test::TempDir().file("missing.exe"));
    EXPECT_FALSE(missing.has_value());
}

TEST(StartTracked, IsAliveWhileTheProgramRunsThenHoldsItsExitStatus) {
    auto proc = startTracked("QuelvarTray", test::testLingerPath());
    ASSERT_TRUE(proc.has_value());
    EXPECT_EQ((*proc)->alive(), std::make_pair(true, MaybeError()));
    const auto [running, result] = waitForExit(**proc);
    EXPECT_FALSE(running);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text(), "exit status 3");
    const auto again = (*proc)->alive();
    EXPECT_FALSE(again.first);
    EXPECT_EQ(again.second->text(), "exit status 3");
}

TEST(KillResiduals, StopsTheThreeProgramsThroughTheSlotThenPauses) {
    std::vector<std::string> commands;
    const test::ScopedLayout keptLayout;
    layout().residualKillPause = 300ms;
    const test::ScopedOverride<RunHiddenFn> run(
        runHidden, [&](const std::string& program, const std::vector<std::string>& args) -> Status {
            std::string line = program;
            for (const auto& a : args)
                line += " " + a;
            commands.push_back(line);
            return fail("exit status 128");  // nothing to stop
        });
    const auto started = std::chrono::steady_clock::now();
    killResiduals();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(commands, (std::vector<std::string>{"taskkill /f /im QuelvarAgent.exe",
                                                  "taskkill /f /im QuelvarWatchdog.exe",
                                                  "taskkill /f /im QuelvarTray.exe"}));
    EXPECT_GE(took, 300ms);
}

}  // namespace
}  // namespace quelvar
