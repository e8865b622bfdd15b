#include "setup/uninstall.hpp"

#include <gtest/gtest.h>

#include "setup/layout.hpp"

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
    void SetUp() override {
        saved_ = layout().quelvarDir;
        layout().quelvarDir = R"(C:\Quelvar)";
    }
    void TearDown() override { layout().quelvarDir = saved_; }
    std::string saved_;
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

}  // namespace
}  // namespace quelvar
