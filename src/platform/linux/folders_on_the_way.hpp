// The native stand-in for the folders on the way to a file the administrator names by a path:
// each is opened from "/" down, never through a symbolic link, and the file is then opened
// inside the last one, so no link at any level and no rename on the way can redirect it.
#pragma once

#include <string>
#include <utility>

#include "base/error.hpp"

namespace quelvar::platform {

// An open descriptor, closed when it goes.
class OwnedDescriptor {
  public:
    explicit OwnedDescriptor(int fd = -1) : fd_(fd) {}
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    ~OwnedDescriptor() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

  private:
    int fd_;
};

struct OpenedWay {
    OwnedDescriptor folder;  // the folder that holds the file
    std::string name;        // the file's name in it
};

// Opens every folder of `path` (a relative one taken from the working directory) from "/" down,
// refusing a symbolic link or anything but a folder at any of them. The last part must be a
// name: a path that ends in "/", "." or ".." is refused.
Result<OpenedWay> openTheWayTo(const std::string& path);

}  // namespace quelvar::platform
