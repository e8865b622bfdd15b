/*
 * Covers how a program name becomes a path and how the started child is waited for, ended and
 * read. Names go through locateProgram, which these tests hold to the system folder or a full
 * path; spawnHidden then yields a ChildProcess whose wait, waitFor and terminate report the end as
 * an ExitStatus. Failures come back as results whose text starts with the program asked for. The
 * detached command has no such object, so its test watches for the files it writes.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "support/temp_dir.hpp"
#include "unit/windows/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = quelvar::platform;
using quelvar::testing::ScopedCurrentDirectory;
using quelvar::testing::ScopedEnvironment;
using quelvar::testing::systemDirectory;
using quelvar::testing::touch;
using quelvar::testing::utf8;
using quelvar::testing::widePath;

// Ordinal comparison that ignores case; -1 marks both strings as null-terminated. It compares
// spelling only, so two different spellings of one folder, such as a short name, count as
// different.
bool samePath(const std::string& a, const fs::path& b) {
    return CompareStringOrdinal(fs::path(quelvar::platform::windows::toWide(a)).c_str(), -1,
                                b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The setup runs elevated with a user's Downloads as its working directory and a search path
// whose first folders users may write: a tool is never taken from either.
TEST(ProgramLocation, ToolsComeFromTheSystemFolderAlone) {
    const quelvar::test::TempDir temp;
    const fs::path root = widePath(temp.path());
    const fs::path onPath = root / "first on path";
    fs::create_directories(onPath);
    // The root becomes the working directory and the other folder leads PATH, so either kind of
    // search would meet a planted copy first. The name planted.exe is in neither system location,
    // so finding it at all proves a wrong search.
    for (const fs::path& dir : {root, onPath}) {
        for (const char* planted : {"reg.exe", "powershell.exe", "rundll32.exe", "planted.exe"})
            touch(dir / planted);
    }
    ScopedCurrentDirectory cwd(root);
    ScopedEnvironment path(L"PATH", onPath.wstring() + L";" + systemDirectory().wstring());

    // Covers a name with and without its extension, and powershell, which lies in a subfolder and
    // so can't be found by joining the name to the system folder.
    const struct {
        const char* name;
        fs::path expected;
    } cases[] = {
        {"reg", systemDirectory() / "reg.exe"},
        {"cmd.exe", systemDirectory() / "cmd.exe"},
        {"rundll32", systemDirectory() / "rundll32.exe"},
        {"powershell", systemDirectory() / "WindowsPowerShell" / "v1.0" / "powershell.exe"},
    };
    for (const auto& c : cases) {
        const auto found = platform::locateProgram(c.name);
        ASSERT_TRUE(found) << c.name << ": " << found.error().text();
        EXPECT_TRUE(samePath(*found, c.expected)) << c.name << " -> " << *found;
    }
    EXPECT_FALSE(platform::locateProgram("planted"));
    EXPECT_FALSE(platform::locateProgram("planted.exe"));
}

TEST(ProgramLocation, FullPathsAreTakenAsGivenAndRelativeOnesRefused) {
    const quelvar::test::TempDir temp;
    const fs::path root = widePath(temp.path());
    fs::create_directories(root / "sub");
    touch(root / "sub" / "agent.exe");
    const std::string agent = utf8(root / "sub" / "agent.exe");
    // The text must come back unchanged, so this is an exact comparison and not samePath.
    EXPECT_EQ(platform::locateProgram(agent).value_or("failed"), agent);

    const std::string missing = utf8(root / "missing.exe");
    const auto found = platform::locateProgram(missing);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text().rfind("exec: \"" + missing + "\": ", 0), 0u)
        << found.error().text();

    // Read against the current directory, these would name whatever a user put there.
    ScopedCurrentDirectory cwd(root);
    // The first two name a file that exists, so they are refused for their form, not for being
    // missing. The third has a root but no drive, and Windows would complete it with the current
    // one.
    for (const char* relative : {"sub\\agent.exe", ".\\sub\\agent.exe", "\\sub\\agent.exe"}) {
        EXPECT_FALSE(platform::locateProgram(relative)) << relative;
    }
}

TEST(Spawn, ExitCodesAreUnsigned) {
    // A crashed child ends with an NTSTATUS such as 0xC0000005, which reads as a negative int.
    auto child = platform::spawnHidden({"cmd", {"/c", "exit -1"}});
    ASSERT_TRUE(child) << child.error().text();
    const auto status = child->wait();
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_FALSE(status->success);
    // -1 as an unsigned 32-bit value is 2^32 - 1 = 4294967295.
    EXPECT_EQ(status->text, "exit status 4294967295");
}

TEST(Spawn, MissingProgramIsAStartError) {
    const auto child = platform::spawnHidden({"quelvar-no-such-tool", {"x"}});
    ASSERT_FALSE(child);
    // Searching from position 0 only makes this a starts-with test; the reason after the prefix is
    // left open.
    EXPECT_EQ(child.error().text().rfind("exec: \"quelvar-no-such-tool\": ", 0), 0u)
        << child.error().text();
}

TEST(Spawn, TerminateEndsAChildAndMovesKeepTheHandle) {
    auto started = platform::spawnHidden({quelvar::test::testChildPath(), {"sleep", "60000"}});
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_GT(started->id(), 0);
    // From here the new object alone stands for the process; the source must answer wait with an
    // error.
    platform::ChildProcess child = std::move(*started);
    EXPECT_FALSE(started->wait()) << "a moved-from object has no process";

    const auto begin = std::chrono::steady_clock::now();
    child.terminate();
    const auto status = child.wait();
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(status->text, "exit status 1");
    // Left alone, the child would sleep for 60 seconds, so an end within 20 shows that terminate
    // caused it.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    // Waiting again gives the same answer.
    EXPECT_EQ(child.wait().value_or(platform::ExitStatus{}).text, "exit status 1");
}

TEST(Spawn, WaitForGivesUpAtTheLimitThenSeesTheExit) {
    auto child =
        platform::spawnHidden({quelvar::test::testChildPath(), {"sleep", "1500", "exit", "4"}});
    ASSERT_TRUE(child) << child.error().text();
    // The child sleeps 1500 ms: a limit of 100 ms runs out well before its exit, the later one of
    // 20 seconds well after. An expired limit is a success holding no status, distinct from a
    // failed wait.
    const auto early = child->waitFor(std::chrono::milliseconds(100));
    ASSERT_TRUE(early) << early.error().text();
    EXPECT_FALSE(early->has_value()) << "still running";
    const auto late = child->waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(late && late->has_value());
    EXPECT_EQ((*late)->text, "exit status 4");
}

TEST(Spawn, WaitForDrainsACapturingChild) {
    // Far more than the pipe holds: the child only gets to its end if waitFor reads meanwhile.
    auto child =
        platform::spawnHidden({quelvar::test::testChildPath(), {"print", "1000000"}, true});
    ASSERT_TRUE(child) << child.error().text();
    // The limit also turns a stall into a failed test instead of a hang.
    const auto ended = child->waitFor(std::chrono::seconds(10));
    ASSERT_TRUE(ended && ended->has_value()) << "stalled on a full pipe";
    EXPECT_TRUE((*ended)->success) << (*ended)->text;
    // The exact count shows that nothing was lost between the reads during the wait and the
    // child's end.
    EXPECT_EQ(child->output().size(), 1000000u);
}

TEST(DetachedCommand, RunsTheTextAsWrittenFromSystem32) {
    const quelvar::test::TempDir temp;
    const std::string cwd = temp.file("cwd file.txt");
    const std::string two = temp.file("two.txt");
    // A bare cd prints the working directory. The blank in the first file name and the & between
    // the commands show that quotes and operators reach cmd intact.
    ASSERT_TRUE(platform::startDetachedCommand("cd> \"" + cwd + "\" & echo two> \"" + two + "\""));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Redirection creates each file before its command writes to it, so existence alone doesn't
    // mean the content is there.
    while (!(fs::exists(widePath(cwd)) && fs::exists(widePath(two))) &&
           std::chrono::steady_clock::now() < deadline) {
        Sleep(50);
    }
    Sleep(100);  // let cmd finish writing
    // Its working directory is never one that the command may be about to remove.
    std::string seen = platform::readFile(cwd).value_or("");
    // cd ends its line with a line break, which would spoil the path comparison.
    while (!seen.empty() && (seen.back() == '\n' || seen.back() == '\r'))
        seen.pop_back();
    EXPECT_TRUE(samePath(seen, systemDirectory())) << seen;
    EXPECT_EQ(platform::readFile(two).value_or("").rfind("two", 0), 0u);
}

}  // namespace
