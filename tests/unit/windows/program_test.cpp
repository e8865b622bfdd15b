#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/text_conversion.hpp"
#include "support/temp_dir.hpp"
#include "unit/windows/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = quelvar::platform;
using quelvar::platform::windows::systemLibrary;
using quelvar::platform::windows::toWide;
using quelvar::testing::ScopedEnvironment;

// One line per argument, with its length first, so that blanks and line breaks show.
std::string describe(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args)
        text += std::to_string(arg.size()) + ":" + arg + "\n";
    return text;
}

std::wstring childMode() {
    wchar_t mode[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"QUELVAR_TEST_CHILD", mode, MAX_PATH);
    return mode;
}

// The other half of the tests that start this program as a child: "exit" ends it through
// exitNow(7); a path gets the arguments that the child read. In a normal run it does nothing.
TEST(ChildHelper, Run) {
    const std::wstring mode = childMode();
    if (mode.empty())
        return;
    if (mode == L"exit")
        platform::exitNow(7);
    ASSERT_TRUE(platform::appendToFile(quelvar::platform::windows::toUtf8(mode),
                                       describe(platform::commandLineArguments(0, nullptr))));
}

platform::ExitStatus runThisProgramAsChild(const std::vector<std::string>& args) {
    auto child = platform::spawnHidden({platform::executablePath().value(), args});
    if (!child)
        return {false, child.error().text()};
    return child->wait().value_or(platform::ExitStatus{false, "wait failed"});
}

TEST(Program, ArgumentsArriveAsPassed) {
    // Quoting by the parent and splitting of the wide command line by the child, together.
    const quelvar::test::TempDir temp;
    const std::string record = temp.file("args.txt");
    ScopedEnvironment mode(L"QUELVAR_TEST_CHILD", toWide(record));
    const std::vector<std::string> args = {
        "--gtest_filter=ChildHelper.Run",
        "",
        "two words",
        "say \"hi\"",
        "C:\\Program Files\\x\\",
        "back\\\\slash\\",
        "a\xC3\xA7\xC3\xA3o \xE6\x97\xA5\xE6\x9C\xAC",
    };
    const auto status = runThisProgramAsChild(args);
    EXPECT_TRUE(status.success) << status.text;
    EXPECT_EQ(platform::readFile(record).value_or("no record"), describe(args));
}

TEST(Program, ExitNowEndsWithTheCode) {
    ScopedEnvironment mode(L"QUELVAR_TEST_CHILD", L"exit");
    EXPECT_EQ(runThisProgramAsChild({"--gtest_filter=ChildHelper.Run"}).text, "exit status 7");
}

TEST(Program, ExecutablePathIsThisProgram) {
    const auto path = platform::executablePath();
    ASSERT_TRUE(path) << path.error().text();
    const fs::path file(toWide(*path));
    EXPECT_TRUE(file.is_absolute()) << *path;
    EXPECT_EQ(file.extension(), L".exe");
    EXPECT_TRUE(fs::is_regular_file(file)) << *path;
}

TEST(Program, SystemLibrariesComeOnlyFromSystem32) {
    ASSERT_TRUE(systemLibrary(L"bcrypt.dll"));
    // Same module on every call.
    EXPECT_EQ(systemLibrary(L"bcrypt.dll").value(), systemLibrary(L"BCRYPT.DLL").value());

    // A DLL beside the program - where a planted one would be - is never loaded.
    const fs::path exe(toWide(platform::executablePath().value()));
    const fs::path planted = exe.parent_path() / L"quelvar-planted.dll";
    std::error_code ignored;
    fs::copy_file(exe, planted, fs::copy_options::overwrite_existing, ignored);
    const auto loaded = systemLibrary(L"quelvar-planted.dll");
    fs::remove(planted, ignored);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text().rfind("load quelvar-planted.dll: ", 0), 0u)
        << loaded.error().text();
}

TEST(Program, RandomBytesFillTheWholeBuffer) {
    // Zero-filled buffers: a fill that skipped a part would leave a run of zeros there.
    std::vector<unsigned char> first(4096), second(4096);
    ASSERT_TRUE(platform::fillRandom(first));
    ASSERT_TRUE(platform::fillRandom(second));
    EXPECT_NE(first, second);
    for (std::size_t i = 0; i + 32 <= first.size(); i += 32) {
        EXPECT_NE(std::vector<unsigned char>(first.begin() + i, first.begin() + i + 32),
                  std::vector<unsigned char>(32, 0))
            << "offset " << i;
    }
    EXPECT_TRUE(platform::fillRandom({}));
}

TEST(Program, HostNameAndClock) {
    const auto name = platform::physicalHostName();
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
    EXPECT_EQ(name->find('\0'), std::string::npos) << "terminator copied into the name";

    const auto now = platform::localNow();
    EXPECT_GE(now.year, 2024);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.hour >= 0 && now.hour < 24 && now.minute >= 0 && now.minute < 60);
}

}  // namespace
