/*
 * Checks what the platform layer reports about the running program and its machine: executable
 * path, DLL loading by bare name, random bytes, host name and local time. The tests share no state
 * and run in any order, though the DLL test relies on the executable path to find the folder it
 * plants a file in.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <vector>

#include "platform/program.hpp"
#include "platform/system.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/text_conversion.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = quelvar::platform;
using quelvar::platform::windows::systemLibrary;
using quelvar::platform::windows::toWide;

TEST(Program, ExecutablePathIsThisProgram) {
    const auto path = platform::executablePath();
    ASSERT_TRUE(path) << path.error().text();
    // Converted first, since fs::path would read a narrow string in the active code page.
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
    // A real executable image is copied, so a refusal can't be put down to a malformed file.
    fs::copy_file(exe, planted, fs::copy_options::overwrite_existing, ignored);
    const auto loaded = systemLibrary(L"quelvar-planted.dll");
    // Must come before the assertion, which leaves the test when it fails and would leave the copy
    // behind.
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
    // Checks offsets 0, 32, ... 4064. A random 32-byte block is all zeros with chance 2^-256,
    // whereas single zero bytes are expected about 16 times in 4096.
    for (std::size_t i = 0; i + 32 <= first.size(); i += 32) {
        EXPECT_NE(std::vector<unsigned char>(first.begin() + i, first.begin() + i + 32),
                  std::vector<unsigned char>(32, 0))
            << "offset " << i;
    }
    // An empty buffer counts as filled, not as an error.
    EXPECT_TRUE(platform::fillRandom({}));
}

TEST(Program, HostNameAndClock) {
    const auto name = platform::physicalHostName();
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
    EXPECT_EQ(name->find('\0'), std::string::npos) << "terminator copied into the name";

    const auto now = platform::localNow();
    // A year counted from 1900, as in struct tm, would give 124 and fail here.
    EXPECT_GE(now.year, 2024);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.hour >= 0 && now.hour < 24 && now.minute >= 0 && now.minute < 60);
}

}  // namespace
