// Removing the install directory goes on past an entry it cannot remove (a file in use).
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/text_conversion.hpp"
#include "support/temp_dir.hpp"

namespace quelvar::platform {
namespace {

bool exists(const std::string& path) {
    return GetFileAttributesW(windows::toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(RemoveTree, GoesOnPastAFileInUse) {
    test::TempDir dir;
    const std::string root = dir.file("Quelvar");
    ASSERT_TRUE(createDirectories(root + "\\chunks\\deep").has_value());
    ASSERT_TRUE(appendToFile(root + "\\chunks\\deep\\blob", "x").has_value());
    ASSERT_TRUE(appendToFile(root + "\\agent.log", "x").has_value());
    ASSERT_TRUE(appendToFile(root + "\\QuelvarSetup.exe", "x").has_value());
    // Held open without delete sharing, as a running program holds its file.
    windows::UniqueHandle inUse(CreateFileW(windows::toWide(root + "\\QuelvarSetup.exe").c_str(),
                                            GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            0, nullptr));
    ASSERT_TRUE(inUse);

    removeTree(root);
    EXPECT_TRUE(exists(root + "\\QuelvarSetup.exe"));
    EXPECT_FALSE(exists(root + "\\agent.log"));
    EXPECT_FALSE(exists(root + "\\chunks"));

    inUse.reset();
    removeTree(root);
    EXPECT_FALSE(exists(root));
    removeTree(root);  // a missing directory counts as removed
}

}  // namespace
}  // namespace quelvar::platform
