// The copy of this run's lines on Windows: the forms a full path takes there, and who else may
// open the file while the run holds it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/files.hpp"
#include "platform/windows/handles.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"
#include "support/disk.hpp"
#include "support/log_folder.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"
#include "unit/windows/test_support.hpp"

namespace quelvar {
namespace {

using platform::windows::UniqueHandle;

// Every way of writing the same full path reaches the same file: the walk finds the root of
// each and checks the folders below it, never a root's own parts as a folder.
TEST(LogCopyWindows, TheSameFileByEveryFormOfItsPath) {
    const test::TempDir dir;
    const test::ScopedLayout keptLayout;
    layout().setupLogPath = dir.file("setup/setup.log");
    ASSERT_TRUE(test::daPastaAoLog());
    ASSERT_TRUE(test::makeDirectories(dir.file("logs")));
    const std::string log = dir.file("logs/run.log");
    std::string slashes = log;
    for (char& c : slashes) {
        if (c == '\\')
            c = '/';
    }
    const testing::ScopedCurrentDirectory inLogs(testing::widePath(dir.file("logs")));
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"as given", log},
        {"with forward slashes", slashes},
        {"past the Win32 layer", "\\\\?\\" + log},
        {"relative to the working directory", "run.log"},
        {"through a dot folder", dir.file("logs/./run.log")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Status copied = copiaLogPara(c.path);
        EXPECT_TRUE(copied) << copied.error().text();
        setupLogf("[teste] %s", c.name);
        (void)copiaLogPara(dir.path());  // refused: the copy ends
    }
    EXPECT_EQ(test::slurp(log), test::slurp(layout().setupLogPath));
}

// While the run holds the copy, a tool may read it as it grows; no other writer may mix its
// bytes into the run's lines.
TEST(LogCopyWindows, WhileHeldReadersMayOpenItAndWritersMayNot) {
    const test::TempDir dir;
    const test::ScopedLayout keptLayout;
    layout().setupLogPath = dir.file("setup/setup.log");
    ASSERT_TRUE(test::daPastaAoLog());
    const std::string log = dir.file("run.log");
    ASSERT_TRUE(copiaLogPara(log));
    setupLog("[teste] linha");
    const struct {
        const char* holder;
        DWORD access;
        bool opens;
    } cases[] = {
        {"reader", GENERIC_READ, true},
        {"writer", GENERIC_WRITE, false},
        {"appender", FILE_APPEND_DATA, false},
    };
    for (const auto& c : cases) {
        const UniqueHandle other(CreateFileW(testing::widePath(log).c_str(), c.access,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_EQ(static_cast<bool>(other), c.opens) << c.holder << ": " << GetLastError();
    }
    (void)copiaLogPara(dir.path());
    EXPECT_EQ(test::slurp(log), test::slurp(layout().setupLogPath));
}

}  // namespace
}  // namespace quelvar
