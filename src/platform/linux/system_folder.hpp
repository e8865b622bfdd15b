// The native stand-in for the system folder: where bare tool names are taken from and every
// child's working directory. There are no Windows tools here, so tests name a folder of their
// own that holds the tools they need.
#pragma once

#include <string>

namespace quelvar::platform::native {

// Replaces the system folder until the object ends (one at a time).
class ScopedSystemFolder {
  public:
    explicit ScopedSystemFolder(std::string folder);
    ~ScopedSystemFolder();
    ScopedSystemFolder(const ScopedSystemFolder&) = delete;
    ScopedSystemFolder& operator=(const ScopedSystemFolder&) = delete;

  private:
    std::string previous_;
};

}  // namespace quelvar::platform::native
