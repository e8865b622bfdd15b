// The self-removal's report, run by the real cmd: it speaks only when the file stayed.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "setup/layout/layout.hpp"
#include "setup/removal/uninstall.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"
#include "unit/windows/test_support.hpp"

namespace quelvar {
namespace {

using testing::widePath;

class SelfRemovalReport : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        layout().quelvarDir = dir_.file("Quelvar");
        layout().setupLogPath = dir_.file("setup.log");
        program_ = dir_.file("Quelvar/QuelvarSetup.exe");
        ASSERT_TRUE(platform::createDirectories(layout().quelvarDir));
        ASSERT_TRUE(platform::writeFileAtomically(program_, "MZ"));
    }

    // Until the report has had its say: the program gone, or the line in the log.
    void waitForTheReport() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (platform::exists(program_) && !platform::exists(layout().setupLogPath) &&
               std::chrono::steady_clock::now() < deadline) {
            Sleep(100);
        }
        Sleep(500);  // let cmd finish the line, or the folder after the file
    }

    test::TempDir dir_;
    test::ScopedLayout keptLayout_;
    std::string program_;
};

TEST_P(SelfRemovalReport, NamesTheProgramOnlyWhenItStayed) {
    const bool held = GetParam();
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (held) {
        // Open as any reader would, without letting it be deleted.
        holder = CreateFileW(widePath(program_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    ASSERT_TRUE(platform::startDetachedCommand(selfRemovalReportCommand(program_, 1)));
    waitForTheReport();
    if (holder != INVALID_HANDLE_VALUE)
        CloseHandle(holder);

    const std::string log = platform::readFile(layout().setupLogPath).value_or("");
    if (held) {
        EXPECT_TRUE(platform::exists(program_));
        EXPECT_NE(log.find("[uninstall] AVISO: \"" + program_ +
                           "\" ainda estava em uso meia hora depois da desinstalacao"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find('!'), std::string::npos) << "the time stamp was not expanded: " << log;
    } else {
        EXPECT_FALSE(platform::exists(layout().quelvarDir));
        EXPECT_EQ(log, "");
    }
}

INSTANTIATE_TEST_SUITE_P(HeldOrNot, SelfRemovalReport, ::testing::Bool());

}  // namespace
}  // namespace quelvar
