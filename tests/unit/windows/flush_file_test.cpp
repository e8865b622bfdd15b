// Flushing a staged file before its rename: refused while anyone else may still write it, since
// data still changing would be flushed only in part.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/placement.hpp"
#include "platform/windows/handles.hpp"
#include "support/temp_dir.hpp"
#include "unit/windows/test_support.hpp"

namespace quelvar {
namespace {

using platform::windows::UniqueHandle;

// Each row plays another program with its own handle on the file; what differs between the open
// rows is the access that handle has. Append access alone counts as writing, so that row expects
// refusal too.
TEST(HeldDirectoryFlushFile, OnlyAPlainFileNobodyElseWrites) {
    const struct {
        const char* what;
        DWORD otherAccess;  // 0: nobody else has the file open
        // What the other handle lets later openers do. Every open row shares reading and writing,
        // so a refusal comes from the access the other holds, not from its share mode.
        DWORD otherShare;
        bool flushed;
    } cases[] = {
        {"closed", 0, 0, true},
        {"read by another, sharing writes", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {"written by another (a transfer still running)", GENERIC_WRITE,
         FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {"appended to by another", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
    };
    for (const auto& c : cases) {
        const test::TempDir temp;
        const std::string file = temp.file("QuelvarAgent.exe");
        const auto folder =
            platform::HeldDirectory::open(temp.path(), platform::HeldDirectory::Purpose::forList);
        ASSERT_TRUE(folder.has_value()) << folder.error().text();
        ASSERT_TRUE(folder->writeFile("QuelvarAgent.exe", "program"));
        // Declared outside the if so that the handle is still open during flushFile. Being
        // declared after temp, it and folder close before the directory is destroyed.
        UniqueHandle other;
        if (c.otherAccess != 0) {
            other.reset(CreateFileW(testing::widePath(file).c_str(), c.otherAccess, c.otherShare,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
            // Without this handle a row would test a closed file while claiming to test a shared
            // one.
            ASSERT_TRUE(other) << c.what;
        }
        const Status flushed = folder->flushFile("QuelvarAgent.exe");
        // The error text is read only on failure, since a successful Status holds no error.
        EXPECT_EQ(flushed.has_value(), c.flushed)
            << c.what << (flushed ? "" : ": " + flushed.error().text());
    }
    const test::TempDir temp;
    ASSERT_TRUE(CreateDirectoryW(testing::widePath(temp.file("folder")).c_str(), nullptr));
    const auto folder =
        platform::HeldDirectory::open(temp.path(), platform::HeldDirectory::Purpose::forList);
    ASSERT_TRUE(folder.has_value()) << folder.error().text();
    EXPECT_FALSE(folder->flushFile("folder")) << "a folder";
    EXPECT_FALSE(folder->flushFile("missing")) << "a missing file";
}

}  // namespace
}  // namespace quelvar
