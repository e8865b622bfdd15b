#include "setup/removal/uninstall.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "setup/footprint/access_lists.hpp"
#include "setup/footprint/layout.hpp"
#include "support/placement_checks.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

TEST(Uninstall, FlagsInAnyPositionAndCase) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"/uninstall"}, true},
        {{"/UNINSTALL"}, true},
        {{"--Uninstall"}, true},
        {{"/u"}, true},
        {{"-uninstall"}, true},
        {{" /u \t"}, true},
        {{"x", "/u"}, true},
        {{"-u"}, false},
        {{"--u"}, false},
        {{"uninstall"}, false},
        {{}, false},
        {{"/uninstal"}, false},
    };
    for (const auto& [args, expected] : cases) {
        EXPECT_EQ(ModoUninstall(args), expected) << (args.empty() ? "(none)" : args.back());
    }
}

class SelfRemovalTest : public testing::Test {
  protected:
    void SetUp() override { layout().quelvarDir = R"(C:\Quelvar)"; }
    test::ScopedLayout keptLayout_;
};

TEST_F(SelfRemovalTest, CommandDeletesTheProgramThenTheEmptiedDirectory) {
    EXPECT_EQ(
        selfRemovalCommand(R"(C:\Quelvar\QuelvarSetup.exe)"),
        R"(ping 127.0.0.1 -n 4 >nul & del /f /q "C:\Quelvar\QuelvarSetup.exe" & rmdir /q "C:\Quelvar")");
}

TEST_F(SelfRemovalTest, OnlyProgramsInsideTheInstallDirectoryRemoveThemselves) {
    EXPECT_TRUE(isInsideInstallDir(R"(C:\Quelvar\QuelvarSetup.exe)"));
    EXPECT_TRUE(isInsideInstallDir(R"(c:\QUELVAR\quelvarsetup.EXE)"));
    EXPECT_FALSE(isInsideInstallDir(R"(C:\Quelvar2\QuelvarSetup.exe)"));
    EXPECT_FALSE(isInsideInstallDir(R"(C:\Users\ana\Downloads\QuelvarSetup.exe)"));
    EXPECT_FALSE(isInsideInstallDir(R"(C:\Quelvar)"));
}

// Before the delayed delete may act on the install folder, it is closed to users, and a link a
// user put in its place is gone rather than followed.
TEST(SelfRemoval, TheInstallFolderIsClosedFirst) {
    test::TempDir dir;
    const test::ScopedLayout keptLayout;
    layout().quelvarDir = dir.file("Quelvar");
    ASSERT_TRUE(platform::createDirectories(layout().quelvarDir));
    EXPECT_TRUE(fechaPastaDeInstalacao());
    if (const auto applied = platform::appliedAccessList(layout().quelvarDir)) {
        EXPECT_EQ(*applied, access::kAdminsOnlyFolder);
    }

    const std::string victim = dir.file("victim");
    ASSERT_TRUE(platform::createDirectories(victim));
    platform::removeTree(layout().quelvarDir);
    if (test::makeDirectoryLink(victim, layout().quelvarDir)) {
        const Status closed = fechaPastaDeInstalacao();
        // Either the link went and a closed real folder stands there, or nothing is scheduled.
        if (closed) {
            test::expectAccess(layout().quelvarDir, access::kAdminsOnlyFolder);
            EXPECT_NE(platform::appliedAccessList(victim),
                      std::optional<std::string>(access::kAdminsOnlyFolder));
        }
    }
}

}  // namespace
}  // namespace quelvar
