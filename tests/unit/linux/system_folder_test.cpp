// The native stand-in follows Windows' rule for the tools: a bare name comes from the system
// folder alone, whatever the search path and the current directory hold, and every child works
// in the system folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "platform/linux/system_folder.hpp"
#include "setup/children/processes.hpp"
#include "support/disk.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

namespace fs = std::filesystem;

// A tool that writes "<what> <its working directory>" into the file named by its argument.
void writeTool(const fs::path& path, const std::string& what) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(
        test::writeFile(path.string(), "#!/bin/sh\necho " + what + " \"$(pwd)\" >> \"$1\"\n"));
    ::chmod(path.c_str(), 0755);
}

class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const fs::path& dir) : old_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~ScopedWorkingDirectory() { fs::current_path(old_); }

  private:
    fs::path old_;
};

class ScopedPath {
  public:
    explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH")) {
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

  private:
    std::string old_;
};

TEST(SystemFolder, ToolsComeFromItAloneAndWorkInIt) {
    const test::TempDir temp;
    const fs::path root = temp.path();
    const fs::path system = root / "system";
    writeTool(system / "reg.exe", "system");
    writeTool(system / "WindowsPowerShell" / "v1.0" / "powershell.exe", "system");
    for (const char* planted : {"reg.exe", "reg", "powershell.exe", "powershell"}) {
        writeTool(root / "onpath" / planted, "path");
        writeTool(root / "cwd" / planted, "cwd");
    }
    const platform::native::ScopedSystemFolder folder(system.string());
    const ScopedPath path((root / "onpath").string() + ":/usr/bin:/bin");
    const ScopedWorkingDirectory cwd(root / "cwd");

    const std::string record = (root / "record.txt").string();
    EXPECT_TRUE(runHiddenDefault("reg", {record}));
    EXPECT_TRUE(runHiddenDefault("powershell", {record}));
    const std::string line = "system " + system.string() + "\n";
    EXPECT_EQ(platform::readFile(record).value_or("no record"), line + line);

    EXPECT_FALSE(runHiddenDefault("reg2", {record})) << "not in the system folder";
    EXPECT_FALSE(runHiddenDefault("onpath/reg", {record})) << "a relative path";
}

}  // namespace
}  // namespace quelvar
