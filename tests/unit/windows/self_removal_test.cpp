// The self-removal, run by the real cmd: the file, the note beside it and the folder go, or, when
// the file is held past the last try, the note stays with it and says so.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/files.hpp"
#include "setup/layout/layout.hpp"
#include "setup/removal/uninstall.hpp"
#include "support/disk.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"
#include "unit/windows/test_support.hpp"

namespace quelvar {
namespace {

using testing::widePath;

class SelfRemovalLoop : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        layout().quelvarDir = dir_.file("Quelvar");
        program_ = dir_.file("Quelvar/QuelvarSetup.exe");
        note_ = dir_.file("Quelvar/" + std::string(kNotaDeRemocao));
        ASSERT_TRUE(test::makeDirectories(layout().quelvarDir));
        ASSERT_TRUE(test::writeFile(program_, "MZ"));
        ASSERT_TRUE(test::writeFile(note_, textoDaNotaDeRemocao(program_)));
    }

    // Runs the command as the uninstall starts it (cmd from the system folder, no AutoRun,
    // delayed expansion) and waits for it to end, so that a held file is let go only once the
    // loop's tries are spent, however slowly the machine starts cmd.
    void runToTheEnd(const std::string& command) {
        const std::wstring cmd = (testing::systemDirectory() / L"cmd.exe").wstring();
        std::wstring line = L"cmd.exe /D /V:ON /C " + widePath(command).wstring();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process));
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    test::TempDir dir_;
    test::ScopedLayout keptLayout_;
    std::string program_;
    std::string note_;
};

TEST_P(SelfRemovalLoop, LeavesANoteOnlyWhenTheProgramStayed) {
    const bool held = GetParam();
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (held) {
        // Open as any reader would, without letting it be deleted.
        holder = CreateFileW(widePath(program_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    // Two tries, a second apart, in place of half an hour's.
    runToTheEnd(selfRemovalCommand(program_, true, 2));
    if (holder != INVALID_HANDLE_VALUE)
        CloseHandle(holder);

    if (held) {
        EXPECT_TRUE(platform::exists(program_));
        const std::string note = platform::readFile(note_).value_or("");
        EXPECT_NE(note.find(program_ + " ainda estava em uso no fim da desinstalacao"),
                  std::string::npos)
            << note;
    } else {
        EXPECT_FALSE(platform::exists(layout().quelvarDir));
    }
}

INSTANTIATE_TEST_SUITE_P(HeldOrNot, SelfRemovalLoop, ::testing::Bool());

}  // namespace
}  // namespace quelvar
