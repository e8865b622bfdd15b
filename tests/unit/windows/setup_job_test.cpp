// The setup's own tools end with the setup; the desktop user's programs do not. A setup is this
// test program started again (ToolStarter.Run), which starts a tool and is then killed.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "platform/program.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/setup_job.hpp"
#include "platform/windows/text_conversion.hpp"
#include "support/disk.hpp"
#include "support/temp_dir.hpp"
#include "unit/windows/test_support.hpp"

namespace quelvar {
namespace {

using platform::windows::UniqueHandle;

constexpr const wchar_t* kStarterVariable = L"QUELVAR_TEST_TOOL_STARTER";

platform::SpawnRequest longTool(platform::ChildRights rights) {
    return {.program = test::testChildPath(), .args = {"sleep", "60000"}, .rights = rights};
}

// The starter's half: starts a long-running tool with the setup's rights, writes its process id
// to the file the variable names, and waits to be killed. Unset in a normal run.
TEST(ToolStarter, Run) {
    wchar_t record[MAX_PATH * 2] = L"";
    if (GetEnvironmentVariableW(kStarterVariable, record, MAX_PATH * 2) == 0)
        return;
    auto tool = platform::spawnHidden(longTool(platform::ChildRights::kSetup));
    ASSERT_TRUE(tool.has_value()) << tool.error().text();
    ASSERT_TRUE(
        quelvar::test::appendToFile(platform::windows::toUtf8(record), std::to_string(tool->id())));
    Sleep(60000);
}

bool inSetupJob(const platform::ChildProcess& child) {
    const UniqueHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child.id())));
    EXPECT_TRUE(process) << GetLastError();
    BOOL in = FALSE;
    EXPECT_TRUE(IsProcessInJob(process.get(), platform::windows::setupJob(), &in))
        << GetLastError();
    return in != FALSE;
}

TEST(SetupJob, HoldsTheSetupsToolsButNotTheUsersPrograms) {
    ASSERT_NE(platform::windows::setupJob(), nullptr);
    const struct {
        platform::ChildRights rights;
        bool inJob;
    } cases[] = {{platform::ChildRights::kSetup, true},
                 {platform::ChildRights::kDesktopUser, false}};
    for (const auto& c : cases) {
        auto child = platform::spawnHidden(longTool(c.rights));
        ASSERT_TRUE(child.has_value()) << child.error().text();
        EXPECT_EQ(inSetupJob(*child), c.inJob) << static_cast<int>(c.rights);
        child->terminate();
        (void)child->wait();
    }
}

TEST(SetupJob, ASetupKilledTakesItsToolsAlong) {
    const test::TempDir temp;
    const std::string record = temp.file("tool.txt");
    std::optional<platform::ChildProcess> setup;
    {
        testing::ScopedEnvironment mode(kStarterVariable, platform::windows::toWide(record));
        auto started =
            platform::spawnHidden({.program = platform::executablePath().value(),
                                   .args = {"--gtest_filter=ToolStarter.Run", "--gtest_brief=1"}});
        ASSERT_TRUE(started.has_value()) << started.error().text();
        setup.emplace(std::move(*started));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!platform::readFile(record) && std::chrono::steady_clock::now() < deadline)
        Sleep(50);
    const DWORD toolId = std::stoul(platform::readFile(record).value_or("0"));
    ASSERT_NE(toolId, 0u);
    const UniqueHandle tool(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, toolId));
    ASSERT_TRUE(tool);

    setup->terminate();  // as Task Manager ends it
    (void)setup->wait();
    const DWORD ended = WaitForSingleObject(tool.get(), 10000);
    EXPECT_EQ(ended, WAIT_OBJECT_0) << "the tool outlived its setup";
    if (ended != WAIT_OBJECT_0)
        TerminateProcess(tool.get(), 1);
}

}  // namespace
}  // namespace quelvar
