// The hold on the program's own file, as Windows (and Wine) enforce its sharing: from the start
// of the process nobody can rename it away and put another file under its name, while another
// copy of the program can still start from it.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/program.hpp"
#include "setup/footprint/access_lists.hpp"
#include "support/temp_dir.hpp"
#include "unit/windows/test_support.hpp"

namespace quelvar {
namespace {

using testing::widePath;

TEST(OwnImageHold, TheRunningFileCannotBeRenamedOrWritten) {
    platform::holdOwnImage();
    const auto self = platform::executablePath();
    ASSERT_TRUE(self.has_value());
    const std::wstring path = widePath(*self).wstring();
    const std::wstring aside = path + L".aside";
    const BOOL moved = MoveFileExW(path.c_str(), aside.c_str(), 0);
    const DWORD error = GetLastError();
    if (moved)
        MoveFileExW(aside.c_str(), path.c_str(), 0);  // put back for the rest of the run
    EXPECT_FALSE(moved) << "the running program's file was renamed";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    const HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);

    // What a second setup instance does at its start: its hold coexists with this one.
    const HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
    if (reader != INVALID_HANDLE_VALUE)
        CloseHandle(reader);
}

TEST(OwnImageHold, TheHeldFileCanBeProtectedInPlace) {
    const Status protectedCopy = platform::protectOwnImage(access::kProgram);
    EXPECT_TRUE(protectedCopy.has_value()) << protectedCopy.error().text();
}

}  // namespace
}  // namespace quelvar
