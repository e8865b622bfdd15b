#include "setup/children/processes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/mitigations.hpp"
#include "platform/processes.hpp"
#include "platform/program_location.hpp"
#include "setup/layout/layout.hpp"
#include "setup/service/downloads.hpp"
#include "setup/wizard/browser.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using quelvar::test::ScopedOverride;

namespace quelvar {
namespace {

// Polls every 10 ms until the program has ended or 20 s have passed. The pair is (still running,
// exit error). On a timeout it returns the last state with first still true, so the caller's check
// on it fails instead of the test hanging.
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
    // A program that cannot be found gives an error that names it, not an exit status.
    const Status missing = runHiddenDefault("quelvar-no-such-tool", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().text().find("quelvar-no-such-tool"), std::string::npos);
}

TEST(RunHiddenOutput, CapturesAllOfStandardOutput) {
    // A million bytes is far more than a pipe holds by default, so the output has to be drained
    // while the child is still writing; waiting for the exit first would block both sides.
    const CapturedRun ok = runHiddenOutput(test::testChildPath(), {"print", "1000000"});
    EXPECT_FALSE(ok.error.has_value());
    EXPECT_EQ(ok.output, std::string(1000000, 'x'));
    // The child carries out its arguments in order: it prints ten characters, then exits with 3.
    // Output written before a failing exit must be returned along with the error.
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
    // Asking again after the exit must give the same answer as the look that first saw it.
    EXPECT_EQ((*zero)->alive(), std::make_pair(false, MaybeError()));

    // The file is never created, so the start itself must fail; there is no process to ask about
    // later.
    auto missing = startTracked("QuelvarAgent", test::TempDir().file("missing.exe"));
    EXPECT_FALSE(missing.has_value());
}

TEST(StartTracked, IsAliveWhileTheProgramRunsThenHoldsItsExitStatus) {
    auto proc = startTracked("QuelvarTray", test::testLingerPath());
    ASSERT_TRUE(proc.has_value());
    // This look has to come while the helper is still lingering, so it stands directly after the
    // start.
    EXPECT_EQ((*proc)->alive(), std::make_pair(true, MaybeError()));
    const auto [running, result] = waitForExit(**proc);
    EXPECT_FALSE(running);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text(), "exit status 3");
    const auto again = (*proc)->alive();
    EXPECT_FALSE(again.first);
    EXPECT_EQ(again.second->text(), "exit status 3");
}

TEST(ProgramLocation, BareToolNamesStandForFilesInTheSystemFolder) {
    using Parts = std::vector<std::string>;
    // parts is the path below the system folder, one entry per component; nullopt means the name
    // is not a bare tool name. A missing extension is added, so "reg" gives reg.exe, and
    // "PowerShell.exe" finds its subfolder in any case but keeps its own spelling.
    const struct {
        const char* program;
        std::optional<Parts> parts;
    } cases[] = {
        {"reg", Parts{"reg.exe"}},
        {"cmd.exe", Parts{"cmd.exe"}},
        {"taskkill", Parts{"taskkill.exe"}},
        {"powershell", Parts{"WindowsPowerShell", "v1.0", "powershell.exe"}},
        {"PowerShell.exe", Parts{"WindowsPowerShell", "v1.0", "PowerShell.exe"}},
        // Paths are not tool names: the platform takes full ones as given, refuses the rest.
        {R"(C:\Quelvar\QuelvarAgent.exe)", std::nullopt},
        {R"(..\reg.exe)", std::nullopt},
        {"sub/reg", std::nullopt},
        {"C:reg.exe", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::systemToolParts(c.program), c.parts) << c.program;
}

// Only what changes the machine runs with the setup's rights; what a user could reach through
// (a DLL beside the agent programs, a browser's File > Open) gets the desktop user's. The agent
// programs alone also ask for the mitigations their image names carry.
TEST(SpawnChild, OnlyTheToolsKeepTheSetupsRights) {
    struct Seen {
        std::string program;
        platform::ChildRights rights;
        bool hidden;
        platform::MitigationPolicy mitigations;
    };
    std::vector<Seen> seen;
    const ScopedOverride<SpawnChildFn> spawn(
        spawnChild, [&](const platform::SpawnRequest& request) -> Result<platform::ChildProcess> {
            seen.push_back(
                {request.program, request.rights, request.hideWindow, request.mitigations});
            return fail("not started");
        });

    (void)runHiddenDefault("reg", {"add", "x"});
    (void)runHiddenOutput("reg", {"query", "x"});
    (void)downloadExeDefault("http://127.0.0.1:1/x", "C:\\x.exe");
    (void)startHidden(R"(C:\Quelvar\QuelvarWatchdog.exe)");
    (void)startTracked("QuelvarAgent", R"(C:\Quelvar\QuelvarAgent.exe)");
    (void)openBrowser("http://127.0.0.1:7481/setup");

    using platform::ChildRights;
    ASSERT_EQ(seen.size(), 6u);
    constexpr platform::MitigationPolicy kAgent = platform::kAgentProgramMitigations;
    const struct {
        const char* program;
        ChildRights rights;
        platform::MitigationPolicy mitigations;
    } expected[] = {
        {"reg", ChildRights::kSetup, 0},
        {"reg", ChildRights::kSetup, 0},
        {"powershell", ChildRights::kSetup, 0},
        {R"(C:\Quelvar\QuelvarWatchdog.exe)", ChildRights::kDesktopUser, kAgent},
        {R"(C:\Quelvar\QuelvarAgent.exe)", ChildRights::kDesktopUser, kAgent},
        {"rundll32", ChildRights::kDesktopUser, 0},
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].program, expected[i].program);
        EXPECT_EQ(seen[i].rights, expected[i].rights) << seen[i].program;
        EXPECT_EQ(seen[i].mitigations, expected[i].mitigations) << seen[i].program;
    }
    EXPECT_FALSE(seen[5].hidden) << "the browser's window shows";
}

// The agent programs' list is exactly the image-load policy that prefers System32, and the
// registry value Windows reads for an image name holds it as one little-endian 64-bit word.
TEST(Mitigations, TheAgentProgramsPreferSystem32ImagesInBothPlaces) {
    EXPECT_EQ(platform::kAgentProgramMitigations, platform::MitigationPolicy{1} << 60);
    EXPECT_EQ(platform::mitigationOptionsValue(platform::kAgentProgramMitigations),
              std::string("\0\0\0\0\0\0\0\x10", 8));
    EXPECT_EQ(platform::mitigationOptionsValue(0x0102030405060708),
              std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
}

TEST(KillResiduals, StopsTheThreeProgramsThroughTheSlotThenPauses) {
    std::vector<std::string> commands;
    // Created before the pause is changed, because layout() hands out shared settings.
    const test::ScopedLayout keptLayout;
    layout().residualKillPause = 300ms;
    const test::ScopedOverride<RunHiddenFn> run(
        runHidden, [&](const std::string& program, const std::vector<std::string>& args) -> Status {
            std::string line = program;
            for (const auto& a : args)
                line += " " + a;
            commands.push_back(line);
            // Every command fails, yet all three are expected below: one failure must not keep the
            // next program from being stopped.
            return fail("exit status 128");  // nothing to stop
        });
    const auto started = std::chrono::steady_clock::now();
    killResiduals();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(commands, (std::vector<std::string>{"taskkill /f /im QuelvarAgent.exe",
                                                  "taskkill /f /im QuelvarWatchdog.exe",
                                                  "taskkill /f /im QuelvarTray.exe"}));
    // The replaced commands return at once, so the 300 ms can only come from the configured pause.
    EXPECT_GE(took, 300ms);
}

}  // namespace
}  // namespace quelvar
