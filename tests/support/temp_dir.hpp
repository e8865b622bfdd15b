#pragma once

#include <string>
#include <vector>

namespace quelvar::test {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes out of scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // A path inside the directory (the name may hold '/', turned into the platform's separator).
    std::string file(const std::string& name) const;

  private:
    std::string path_;
};

// A path with a fixed name in the system's temporary directory (for tests whose body runs again
// in another process).
std::string systemTempFile(const std::string& name);

// The platform's path separator.
char separator();

// Directory that holds the test programs (quelvar_test_child and the unit test binary).
std::string testProgramDir();
// Full path of the test child program.
std::string testChildPath();
// Full path of the lingering test program (sleeps 1.5 s without arguments, then exits 3).
std::string testLingerPath();

// Makes `link` a link to the directory `target`, as a user of the machine could (a junction on
// Windows). False where the system cannot make one; tests then skip.
bool makeDirectoryLink(const std::string& target, const std::string& link);

// Like makeDirectoryLink; under Wine, whose Windows side cannot make one, the host makes a Unix
// symbolic link instead (through the prefix's Z: drive), which Windows code there sees as a
// directory that is a reparse point: a faithful stand-in for a junction a user made.
bool makeDirectoryLinkEvenUnderWine(const std::string& target, const std::string& link);

// Names in a directory (none when it cannot be read).
std::vector<std::string> entriesOf(const std::string& directory);

// Reads a whole file; empty when it cannot be read.
std::string slurp(const std::string& path);

}  // namespace quelvar::test
