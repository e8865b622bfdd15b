// Tests that start this test program itself as the child, to look at a spawn from the child's
// side: the arguments it reads, its window, standard handles and working directory, how it
// ends, and that it starts with each of the tokens a child can be given.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/mitigations.hpp"
#include "platform/processes.hpp"
#include "platform/program.hpp"
#include "platform/windows/desktop_user.hpp"
#include "platform/windows/spawn_as.hpp"
#include "platform/windows/text_conversion.hpp"
#include "support/disk.hpp"
#include "support/temp_dir.hpp"
#include "unit/windows/test_support.hpp"

namespace {

namespace platform = quelvar::platform;
using quelvar::platform::windows::toUtf8;
using quelvar::platform::windows::toWide;
using quelvar::testing::ScopedCurrentDirectory;
using quelvar::testing::ScopedEnvironment;
using quelvar::testing::systemDirectory;
using quelvar::testing::widePath;

constexpr const wchar_t* kModeVariable = L"QUELVAR_TEST_CHILD";
constexpr const char* kRunChild = "--gtest_filter=ChildHelper.Run";

// One line per argument, with its length first, so that blanks and line breaks show.
std::string describeArguments(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args)
        text += std::to_string(arg.size()) + ":" + arg + "\n";
    return text;
}

std::string describeHandle(DWORD which) {
    switch (GetFileType(GetStdHandle(which))) {
        case FILE_TYPE_CHAR:
            return "char";
        case FILE_TYPE_PIPE:
            return "pipe";
        case FILE_TYPE_DISK:
            return "disk";
        default:
            return "none";
    }
}

std::string describeStartup() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const bool show = startup.dwFlags & STARTF_USESHOWWINDOW;
    return "show=" + (show ? std::to_string(startup.wShowWindow) : std::string("default")) +
           " stdin=" + describeHandle(STD_INPUT_HANDLE) +
           " stdout=" + describeHandle(STD_OUTPUT_HANDLE) +
           " stderr=" + describeHandle(STD_ERROR_HANDLE);
}

// The child's half. The mode comes through the environment, which the child inherits:
// "exit" ends through exitNow(7); "args FILE", "startup FILE", "cwd FILE" and "images FILE"
// (whether its DLLs prefer System32) write what the child sees.
// In a normal run the variable is unset and this does nothing.
TEST(ChildHelper, Run) {
    wchar_t buffer[MAX_PATH * 2] = L"";
    GetEnvironmentVariableW(kModeVariable, buffer, MAX_PATH * 2);
    const std::wstring mode = buffer;
    if (mode.empty())
        return;
    if (mode == L"exit")
        platform::exitNow(7);
    const std::size_t space = mode.find(L' ');
    ASSERT_NE(space, std::wstring::npos);
    const std::string record = toUtf8(mode.substr(space + 1));
    const std::wstring what = mode.substr(0, space);
    if (what == L"args") {
        ASSERT_TRUE(quelvar::test::appendToFile(
            record, describeArguments(platform::commandLineArguments(0, nullptr))));
    } else if (what == L"startup") {
        ASSERT_TRUE(quelvar::test::appendToFile(record, describeStartup()));
    } else if (what == L"cwd") {
        wchar_t cwd[MAX_PATH] = L"";
        GetCurrentDirectoryW(MAX_PATH, cwd);
        ASSERT_TRUE(quelvar::test::appendToFile(record, toUtf8(cwd)));
    } else if (what == L"images") {
        PROCESS_MITIGATION_IMAGE_LOAD_POLICY policy{};
        const bool read = GetProcessMitigationPolicy(GetCurrentProcess(), ProcessImageLoadPolicy,
                                                     &policy, sizeof policy);
        ASSERT_TRUE(quelvar::test::appendToFile(record, !read                         ? "unreadable"
                                                        : policy.PreferSystem32Images ? "system32"
                                                                                      : "default"));
    }
}

platform::SpawnRequest childRequest(std::vector<std::string> args, bool captureStdout = false,
                                    bool hideWindow = true,
                                    platform::ChildRights rights = platform::ChildRights::kSetup) {
    platform::SpawnRequest request;
    request.program = platform::executablePath().value();
    request.args = std::move(args);
    request.args.insert(request.args.begin(), kRunChild);
    request.captureStdout = captureStdout;
    request.hideWindow = hideWindow;
    request.rights = rights;
    return request;
}

platform::ExitStatus waitFor(quelvar::Result<platform::ChildProcess> child) {
    if (!child)
        return {false, child.error().text()};
    return child->wait().value_or(platform::ExitStatus{false, "wait failed"});
}

platform::ExitStatus runChild(std::vector<std::string> args, bool captureStdout = false,
                              bool hideWindow = true,
                              platform::ChildRights rights = platform::ChildRights::kSetup) {
    return waitFor(platform::spawnHidden(childRequest(args, captureStdout, hideWindow, rights)));
}

TEST(SpawnedChild, ReadsTheArgumentsAsPassed) {
    // Quoting by the parent and splitting of the wide command line by the child, together.
    const quelvar::test::TempDir temp;
    const std::string record = temp.file("args.txt");
    ScopedEnvironment mode(kModeVariable, L"args " + toWide(record));
    const std::vector<std::string> args = {
        "",
        "two words",
        "say \"hi\"",
        "C:\\Program Files\\x\\",
        "back\\\\slash\\",
        "a\xC3\xA7\xC3\xA3o \xE6\x97\xA5\xE6\x9C\xAC",
    };
    const auto status = runChild(args);
    EXPECT_TRUE(status.success) << status.text;
    std::vector<std::string> expected = args;
    expected.insert(expected.begin(), kRunChild);
    EXPECT_EQ(platform::readFile(record).value_or("no record"), describeArguments(expected));
}

TEST(SpawnedChild, HasAHiddenWindowAndNullOrPipeStreams) {
    const struct {
        bool hideWindow;
        bool captureStdout;
        const char* seen;
    } cases[] = {
        {true, false, "show=0 stdin=char stdout=char stderr=char"},  // 0 = SW_HIDE
        {true, true, "show=0 stdin=char stdout=pipe stderr=char"},
        {false, false, "show=default stdin=char stdout=char stderr=char"},
    };
    for (const auto& c : cases) {
        const quelvar::test::TempDir temp;
        const std::string record = temp.file("startup.txt");
        ScopedEnvironment mode(kModeVariable, L"startup " + toWide(record));
        const auto status = runChild({}, c.captureStdout, c.hideWindow);
        EXPECT_TRUE(status.success) << status.text;
        EXPECT_EQ(platform::readFile(record).value_or("no record"), c.seen);
    }
    // As the desktop user: the same window and streams, whichever token it gets.
    for (const bool hide : {true, false}) {
        const quelvar::test::TempDir temp;
        const std::string record = temp.file("startup.txt");
        ScopedEnvironment mode(kModeVariable, L"startup " + toWide(record));
        const auto status = runChild({}, false, hide, platform::ChildRights::kDesktopUser);
        EXPECT_TRUE(status.success) << status.text;
        EXPECT_EQ(
            platform::readFile(record).value_or("no record"),
            std::string(hide ? "show=0" : "show=default") + " stdin=char stdout=char stderr=char");
    }
}

TEST(SpawnedChild, WorksInTheSystemFolderNeverInOurs) {
    // Ours is often a user's Downloads: a DLL planted there would be found by the child.
    for (const auto rights : {platform::ChildRights::kSetup, platform::ChildRights::kDesktopUser}) {
        const quelvar::test::TempDir temp;
        const std::string record = temp.file("cwd.txt");
        ScopedCurrentDirectory cwd(widePath(temp.path()));
        ScopedEnvironment mode(kModeVariable, L"cwd " + toWide(record));
        const auto status = runChild({}, false, true, rights);
        EXPECT_TRUE(status.success) << status.text;
        const std::string seen = platform::readFile(record).value_or("no record");
        EXPECT_EQ(
            CompareStringOrdinal(toWide(seen).c_str(), -1, systemDirectory().c_str(), -1, TRUE),
            CSTR_EQUAL)
            << seen;
    }
}

TEST(SpawnedChild, TheDesktopUserIsNeverTheSetupsOwnToken) {
    ScopedEnvironment mode(kModeVariable, L"exit");
    auto child =
        platform::spawnHidden(childRequest({}, false, true, platform::ChildRights::kDesktopUser));
    ASSERT_TRUE(child) << child.error().text();
    // Wine has no shell window and one user: there the child gets the restricted copy. On
    // Windows it is the shell's child.
    EXPECT_NE(child->tokenSource(), platform::TokenSource::kSetup);
    EXPECT_EQ(child->wait().value_or(platform::ExitStatus{}).text, "exit status 7");

    auto tool = platform::spawnHidden(childRequest({}));
    ASSERT_TRUE(tool) << tool.error().text();
    EXPECT_EQ(tool->tokenSource(), platform::TokenSource::kSetup);
    (void)tool->wait();

    // Output comes back only through a pipe of ours, which another parent could not pass on.
    EXPECT_FALSE(
        platform::spawnHidden(childRequest({}, true, true, platform::ChildRights::kDesktopUser)));
}

TEST(SpawnedChild, StartsUnderAnotherParentWithOurStreamsCopiedThere) {
    // The shell's way, with a child of ours standing in for the shell (Wine has none): the
    // grandchild inherits from that parent's handles, so the null device must reach it there.
    auto parent = platform::spawnHidden({quelvar::test::testChildPath(), {"sleep", "60000"}});
    ASSERT_TRUE(parent) << parent.error().text();
    auto user = platform::windows::childOf(static_cast<DWORD>(parent->id()));
    ASSERT_TRUE(user) << user.error().text();
    // The user's own variables, as their logon makes them; ours here, which carry the mode.
    EXPECT_TRUE(user->environment);
    user->environment.reset();

    const quelvar::test::TempDir temp;
    const std::string record = temp.file("startup.txt");
    ScopedEnvironment mode(kModeVariable, L"startup " + toWide(record));
    auto child = platform::windows::spawnAs(childRequest({}), &*user);
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_EQ(child->tokenSource(), platform::TokenSource::kShellUser);
    const auto status = waitFor(std::move(child));
    EXPECT_TRUE(status.success) << status.text;
    EXPECT_EQ(platform::readFile(record).value_or("no record"),
              "show=0 stdin=char stdout=char stderr=char");
    parent->terminate();
    (void)parent->wait();
}

// The agent programs' mitigations reach the child whichever way it is started: with the setup's
// token, as the desktop user, and under another parent (the attribute list then holds all three
// kinds). Wine takes the attribute and applies nothing, so there only the start is seen.
TEST(SpawnedChild, StartsWithTheMitigationsAskedFor) {
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    const std::string expected = wine ? "default" : "system32";
    auto parent = platform::spawnHidden({quelvar::test::testChildPath(), {"sleep", "60000"}});
    ASSERT_TRUE(parent) << parent.error().text();
    auto shell = platform::windows::childOf(static_cast<DWORD>(parent->id()));
    ASSERT_TRUE(shell) << shell.error().text();
    shell->environment.reset();  // ours, which carry the mode
    const struct {
        const char* way;
        platform::ChildRights rights;
        const platform::windows::DesktopUser* user;
    } ways[] = {
        {"setup", platform::ChildRights::kSetup, nullptr},
        {"desktop user", platform::ChildRights::kDesktopUser, nullptr},
        {"another parent", platform::ChildRights::kSetup, &*shell},
    };
    for (const auto& way : ways) {
        const quelvar::test::TempDir temp;
        const std::string record = temp.file("images.txt");
        ScopedEnvironment mode(kModeVariable, L"images " + toWide(record));
        platform::SpawnRequest request = childRequest({}, false, true, way.rights);
        request.mitigations = platform::kAgentProgramMitigations;
        const auto status =
            waitFor(way.user != nullptr ? platform::windows::spawnAs(request, way.user)
                                        : platform::spawnHidden(request));
        EXPECT_TRUE(status.success) << way.way << ": " << status.text;
        EXPECT_EQ(platform::readFile(record).value_or("no record"), expected) << way.way;
    }
    parent->terminate();
    (void)parent->wait();
}

TEST(SpawnedChild, ExitNowEndsWithTheCode) {
    ScopedEnvironment mode(kModeVariable, L"exit");
    EXPECT_EQ(runChild({}).text, "exit status 7");
}

}  // namespace
