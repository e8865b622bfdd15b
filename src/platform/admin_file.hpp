// Files that the administrator names by a full path: the "/log <file>" of a management tool. The
// path is the administrator's own, so the program takes it as given, but a folder on it may be
// one an ordinary user can change: the file is reached only through folders that are no link, and
// opened once, so that no later change at its name can redirect what the elevated run writes.
// (The answer file of "/install /answers <file>" is read the same way: platform::readSecretFile.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace quelvar::platform {

// A file this run appends to, held open from the check to the end of the run: every line goes
// into the file that was checked, whatever happens meanwhile to its name. Others may read it
// while it is held, and move or delete it, but not write to it.
class AppendOnlyFile {
  public:
    // Refuses a reparse point (junction, symbolic link, mount point) at any folder of `path`
    // below the drive root (natively, below "/"). Then creates the file, or, when the name is
    // taken, opens it to append only if it is a plain file with one name: neither a link, nor a
    // directory, nor a file with a second name (a hard link) elsewhere. The creation never
    // replaces or follows anything put at the name meanwhile.
    static Result<AppendOnlyFile> open(const std::string& path);

    AppendOnlyFile() = default;
    AppendOnlyFile(AppendOnlyFile&& other) noexcept
        : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}
    AppendOnlyFile& operator=(AppendOnlyFile&& other) noexcept {
        if (this != &other) {
            close();
            path_ = std::move(other.path_);
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;
    ~AppendOnlyFile() { close(); }

    // The path it was opened by.
    const std::string& path() const { return path_; }
    // Writes `bytes` at the end of the file, in one write.
    Status append(std::string_view bytes);
    // Lets the file go.
    void close();

  private:
    std::string path_;
    std::intptr_t handle_ = -1;
};

}  // namespace quelvar::platform
