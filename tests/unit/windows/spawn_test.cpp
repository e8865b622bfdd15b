#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/platform.hpp"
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

bool samePath(const std::string& a, const fs::path& b) {
    return CompareStringOrdinal(fs::path(quelvar::platform::windows::toWide(a)).c_str(), -1,
                                b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

TEST(ProgramSearch, WalksPathInOrderWithPathext) {
    const quelvar::test::TempDir temp;
    const fs::path root = widePath(temp.path());
    const fs::path first = root / "first";
    const fs::path second = root / "second dir;with semicolon";
    const fs::path third = root / "third";
    for (const auto& dir : {first, second, third})
        fs::create_directories(dir);
    touch(first / "tool.cmd");
    touch(second / "tool.exe");
    touch(second / "both.exe");
    touch(second / "both.cmd");
    touch(second / "quoted.exe");
    fs::create_directories(first / "dir.exe");  // a directory with a program's name
    touch(third / "dir.exe");

    ScopedCurrentDirectory cwd(root);
    // Relative and empty entries are skipped; a quoted entry keeps its ';'.
    ScopedEnvironment path(L"PATH", L"first;;.;" + first.wstring() + L";\"" + second.wstring() +
                                        L"\";" + third.wstring());
    ScopedEnvironment pathext(L"PATHEXT", L".CMD;.EXE");

    const struct {
        const char* name;
        fs::path expected;
    } cases[] = {
        {"tool", first / "tool.cmd"},   // an earlier directory beats a preferred extension
        {"both", second / "both.cmd"},  // within one directory, %PATHEXT% order
        {"quoted", second / "quoted.exe"},
        {"dir", third / "dir.exe"},  // directories are not programs
        {"tool.exe", second / "tool.exe"},
    };
    for (const auto& c : cases) {
        const auto found = platform::findOnSearchPath(c.name);
        ASSERT_TRUE(found) << c.name << ": " << found.error().text();
        EXPECT_TRUE(samePath(*found, c.expected)) << c.name << " -> " << *found;
    }

    const auto missing = platform::findOnSearchPath("missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "exec: \"missing\": executable file not found in %PATH%");
}

TEST(ProgramSearch, DefaultExtensionsWithoutPathext) {
    const quelvar::test::TempDir temp;
    const fs::path root = widePath(temp.path());
    touch(root / "tool.bat");
    touch(root / "tool.exe");
    ScopedEnvironment path(L"PATH", root.wstring());
    ScopedEnvironment pathext(L"PATHEXT", std::nullopt);
    const auto found = platform::findOnSearchPath("tool");
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_TRUE(samePath(*found, root / "tool.exe")) << *found;
}

TEST(ProgramSearch, NeverTheCurrentDirectory) {
    // A program started elevated from Downloads must not run a planted reg.exe from there.
    const quelvar::test::TempDir temp;
    const fs::path root = widePath(temp.path());
    touch(root / "reg.exe");
    touch(root / "planted.exe");
    ScopedCurrentDirectory cwd(root);

    const auto reg = platform::findOnSearchPath("reg");
    ASSERT_TRUE(reg) << reg.error().text();
    EXPECT_TRUE(samePath(*reg, systemDirectory() / "reg.exe")) << *reg;
    EXPECT_FALSE(platform::findOnSearchPath("planted"));
    EXPECT_FALSE(platform::findOnSearchPath("planted.exe"));
}

TEST(ProgramSearch, PathsAreTakenAsGiven) {
    const quelvar::test::TempDir temp;
    const fs::path root = widePath(temp.path());
    touch(root / "agent.exe");
    const std::string agent = utf8(root / "agent.exe");
    EXPECT_EQ(platform::findOnSearchPath(agent).value_or("failed"), agent);

    const std::string missing = utf8(root / "missing.exe");
    const auto found = platform::findOnSearchPath(missing);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text().rfind("exec: \"" + missing + "\": ", 0), 0u)
        << found.error().text();
}

TEST(Spawn, ExitCodesAreUnsigned) {
    // A crashed child ends with an NTSTATUS such as 0xC0000005, which reads as a negative int.
    auto child = platform::spawnHidden({"cmd", {"/c", "exit -1"}});
    ASSERT_TRUE(child) << child.error().text();
    const auto status = child->wait();
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_FALSE(status->success);
    EXPECT_EQ(status->text, "exit status 4294967295");
}

TEST(Spawn, MissingProgramIsAStartError) {
    const auto child = platform::spawnHidden({"quelvar-no-such-tool", {"x"}});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().text(),
              "exec: \"quelvar-no-such-tool\": executable file not found in %PATH%");
}

TEST(Spawn, TerminateEndsAChildAndMovesKeepTheHandle) {
    auto started = platform::spawnHidden({quelvar::test::testChildPath(), {"sleep", "60000"}});
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_GT(started->id(), 0);
    platform::ChildProcess child = std::move(*started);
    EXPECT_FALSE(started->wait()) << "a moved-from object has no process";

    const auto begin = std::chrono::steady_clock::now();
    child.terminate();
    const auto status = child.wait();
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(status->text, "exit status 1");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    // Waiting again gives the same answer.
    EXPECT_EQ(child.wait().value_or(platform::ExitStatus{}).text, "exit status 1");
}

TEST(Spawn, WaitForGivesUpAtTheLimitThenSeesTheExit) {
    auto child =
        platform::spawnHidden({quelvar::test::testChildPath(), {"sleep", "1500", "exit", "4"}});
    ASSERT_TRUE(child) << child.error().text();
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
    const auto ended = child->waitFor(std::chrono::seconds(10));
    ASSERT_TRUE(ended && ended->has_value()) << "stalled on a full pipe";
    EXPECT_TRUE((*ended)->success) << (*ended)->text;
    EXPECT_EQ(child->output().size(), 1000000u);
}

TEST(DetachedCommand, RunsTheTextAsWrittenFromSystem32) {
    const quelvar::test::TempDir temp;
    const std::string cwd = temp.file("cwd file.txt");
    const std::string two = temp.file("two.txt");
    ASSERT_TRUE(platform::startDetachedCommand("cd> \"" + cwd + "\" & echo two> \"" + two + "\""));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(fs::exists(widePath(cwd)) && fs::exists(widePath(two))) &&
           std::chrono::steady_clock::now() < deadline) {
        Sleep(50);
    }
    Sleep(100);  // let cmd finish writing
    // Its working directory is never one that the command may be about to remove.
    std::string seen = platform::readFile(cwd).value_or("");
    while (!seen.empty() && (seen.back() == '\n' || seen.back() == '\r'))
        seen.pop_back();
    EXPECT_TRUE(samePath(seen, systemDirectory())) << seen;
    EXPECT_EQ(platform::readFile(two).value_or("").rfind("two", 0), 0u);
}

}  // namespace
