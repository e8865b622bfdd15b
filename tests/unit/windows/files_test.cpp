#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "support/disk.hpp"
#include "support/temp_dir.hpp"
#include "unit/windows/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = quelvar::platform;
using quelvar::testing::touch;
using quelvar::testing::utf8;
using quelvar::testing::widePath;

// With position 0, rfind matches at the start of the text or not at all. At least six characters
// must follow the prefix, and the line break that Windows puts at the end of its system messages
// must be gone.
void expectWindowsStyleError(const std::string& text, const std::string& prefix) {
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_GT(text.size(), prefix.size() + 5) << "no system message: " << text;
    EXPECT_NE(text.back(), '\n') << text;
    EXPECT_NE(text.back(), '\r') << text;
}

TEST(Files, NonAsciiPathsReachTheFileSystemAsTheyAre) {
    const quelvar::test::TempDir temp;
    const fs::path root = widePath(temp.path());
    const fs::path nestedOnDisk = root / L"Instala\u00e7\u00e3o" / L"d\u00e1dos" / L"\u65e5\u672c";
    fs::create_directories(nestedOnDisk);
    // Mixed separators and a trailing one, as callers may build them.
    const std::string nested = temp.path() +
                               "\\Instala\xC3\xA7\xC3\xA3o/d\xC3\xA1"
                               "dos\\\xE6\x97\xA5\xE6\x9C\xAC\\";
    const auto folder =
        platform::HeldDirectory::open(nested, platform::HeldDirectory::Purpose::forList);
    ASSERT_TRUE(folder) << folder.error().text();
    ASSERT_TRUE(folder->appendToFile("log \xC3\xA7.txt", "first line\r\n"));
    ASSERT_TRUE(folder->appendToFile("log \xC3\xA7.txt", "segunda linha \xC3\xA9\r\n"));
    const auto content = platform::readFile(nested + "log \xC3\xA7.txt");
    ASSERT_TRUE(content) << content.error().text();
    EXPECT_EQ(*content, "first line\r\nsegunda linha \xC3\xA9\r\n");

    // The names on disk are the intended characters, not the UTF-8 bytes read as ANSI.
    EXPECT_TRUE(fs::is_regular_file(nestedOnDisk / L"log \u00e7.txt"));
}

TEST(Files, ReadErrorsNameOperationPathAndCause) {
    const quelvar::test::TempDir temp;
    const fs::path root = widePath(temp.path());
    const std::string missing = utf8(root / "missing.txt");
    const auto content = platform::readFile(missing);
    ASSERT_FALSE(content);
    expectWindowsStyleError(content.error().text(), "open " + missing + ": ");
}

TEST(Files, AppendWorksWhileAnotherHandleHoldsTheFile) {
    // A log that someone reads (or another writer appends to) must not make the next line fail.
    const quelvar::test::TempDir temp;
    const fs::path root = widePath(temp.path());
    const fs::path file = root / "shared.log";
    const auto folder =
        platform::HeldDirectory::open(temp.path(), platform::HeldDirectory::Purpose::forList);
    ASSERT_TRUE(folder) << folder.error().text();
    ASSERT_TRUE(folder->appendToFile("shared.log", "a"));
    const HANDLE reader = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(folder->appendToFile("shared.log", "b"));
    CloseHandle(reader);
    EXPECT_EQ(platform::readFile(utf8(file)).value_or(""), "ab");
}

TEST(Files, ReadsEmptyAndLargeFilesWhole) {
    const quelvar::test::TempDir temp;
    const fs::path root = widePath(temp.path());
    const std::string empty = utf8(root / "empty");
    touch(root / "empty");
    EXPECT_EQ(platform::readFile(empty).value_or("failed"), "");

    std::string large;
    for (int i = 0; large.size() < 300 * 1024; ++i)
        large += std::to_string(i) + ",";
    const std::string path = utf8(root / "large");
    ASSERT_TRUE(quelvar::test::writeFile(path, large));
    const auto content = platform::readFile(path);
    ASSERT_TRUE(content);
    EXPECT_TRUE(*content == large) << "read " << content->size() << " of " << large.size();
}

// Users may create files beside the configuration: a temporary name they could foresee would let
// them make every write fail, and one they could swap would let them choose what is written.
TEST(Files, AWholeFileWriteUsesANameNobodyCouldPrepare) {
    const quelvar::test::TempDir temp;
    const std::string target = temp.path() + "\\config.json";
    // Every name a counter-based scheme of this process could pick for its next writes.
    const std::string pid = std::to_string(GetCurrentProcessId());
    for (int n = 0; n < 64; ++n)
        touch(widePath(target + ".tmp" + pid + "-" + std::to_string(n)));

    const auto folder =
        platform::HeldDirectory::open(temp.path(), platform::HeldDirectory::Purpose::forList);
    ASSERT_TRUE(folder.has_value()) << folder.error().text();
    for (const char* content : {"first", "second, longer than the first"}) {
        ASSERT_TRUE(folder->writeFile("config.json", content));
        EXPECT_EQ(platform::readFile(target).value_or("unreadable"), content);
    }
    // Only the planted files are left beside it: no temporary of ours stays behind.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(widePath(temp.path()))) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 65u);
}

TEST(Files, ParentDirectory) {
    const struct {
        const char* path;
        const char* parent;
    } cases[] = {
        {"C:\\Quelvar\\logs\\setup.log", "C:\\Quelvar\\logs"},
        {"C:/Quelvar/setup.log", "C:/Quelvar"},
        {"C:\\Quelvar/logs\\", "C:\\Quelvar/logs"},
        {"C:\\setup.log", "C:"},
        {"setup.log", ""},
        {"", ""},
    };
    // A trailing separator is dropped without taking the last name with it, mixed separators stay
    // as written, a file at a drive's root gives the drive without its backslash, and a path with
    // no separator gives an empty parent.
    for (const auto& c : cases)
        EXPECT_EQ(platform::parentDirectory(c.path), c.parent) << c.path;
}

}  // namespace
