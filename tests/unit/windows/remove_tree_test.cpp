// Removing the install directory goes on past an entry it cannot remove (a file in use, a
// folder a process works in).
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/files.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/text_conversion.hpp"
#include "support/disk.hpp"
#include "support/temp_dir.hpp"

namespace quelvar::platform {
namespace {

bool exists(const std::string& path) {
    return GetFileAttributesW(windows::toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(RemoveTree, GoesOnPastAFileInUse) {
    test::TempDir dir;
    const std::string root = dir.file("Quelvar");
    ASSERT_TRUE(test::makeDirectories(root + "\\chunks\\deep").has_value());
    ASSERT_TRUE(test::writeFile(root + "\\chunks\\deep\\blob", "x").has_value());
    ASSERT_TRUE(test::writeFile(root + "\\agent.log", "x").has_value());
    ASSERT_TRUE(test::writeFile(root + "\\QuelvarSetup.exe", "x").has_value());
    // Held open without delete sharing, as a running program holds its file.
    windows::UniqueHandle inUse(CreateFileW(windows::toWide(root + "\\QuelvarSetup.exe").c_str(),
                                            GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            0, nullptr));
    ASSERT_TRUE(inUse);

    const auto leftovers = test::removeTree(root);
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_EQ(leftovers[0].path, root + "\\QuelvarSetup.exe");
    EXPECT_TRUE(exists(root + "\\QuelvarSetup.exe"));
    EXPECT_FALSE(exists(root + "\\agent.log"));
    EXPECT_FALSE(exists(root + "\\chunks"));

    inUse.reset();
    test::removeTree(root);
    EXPECT_FALSE(exists(root));
    test::removeTree(root);  // a missing directory counts as removed
}

// A process whose working directory is a folder of the tree holds it as Windows does for every
// process: traverse access, read and write shared, DELETE not. That folder stays, but what is in
// it goes, and the removal says what stayed; a link that cannot be removed without being
// followed (Wine) stays too, and is named.
TEST(RemoveTree, EmptiesAFolderAProcessWorksIn) {
    test::TempDir dir;
    const std::string root = dir.file("Quelvar");
    const std::string chunks = root + "\\chunks";
    ASSERT_TRUE(test::makeDirectories(chunks + "\\deep").has_value());
    ASSERT_TRUE(test::writeFile(chunks + "\\deep\\blob", "x").has_value());
    ASSERT_TRUE(test::writeFile(chunks + "\\piece", "x").has_value());
    ASSERT_TRUE(test::writeFile(root + "\\agent.log", "x").has_value());
    windows::UniqueHandle workingDirectory(
        CreateFileW(windows::toWide(chunks).c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(workingDirectory);

    const std::vector<TreeLeftover> leftovers = test::removeTree(root);
    EXPECT_TRUE(exists(chunks));
    EXPECT_FALSE(exists(chunks + "\\deep"));
    EXPECT_FALSE(exists(chunks + "\\piece"));
    EXPECT_FALSE(exists(root + "\\agent.log"));
    ASSERT_EQ(leftovers.size(), 1u);  // the root stays only because chunks does
    EXPECT_EQ(leftovers[0].path, chunks);

    workingDirectory.reset();
    EXPECT_TRUE(test::removeTree(root).empty());
    EXPECT_FALSE(exists(root));
}

}  // namespace
}  // namespace quelvar::platform
