// The native stand-in for the machine's registry and the machine-wide lock: files in a folder.
// Tests name a folder of their own; a process that names none gets one of its own under the
// temporary folder, made on first use.
#pragma once

#include <string>

namespace quelvar::platform::native {

// Replaces the folder until the object ends (one at a time).
class ScopedMachineStore {
  public:
    explicit ScopedMachineStore(std::string folder);
    ~ScopedMachineStore();
    ScopedMachineStore(const ScopedMachineStore&) = delete;
    ScopedMachineStore& operator=(const ScopedMachineStore&) = delete;

  private:
    std::string previous_;
};

}  // namespace quelvar::platform::native
