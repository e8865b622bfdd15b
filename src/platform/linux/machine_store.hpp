// The native stand-in for the machine's registry and the machine-wide lock: files in a folder.
// Tests name a folder of their own; a process that names none gets one of its own under the
// temporary folder, made on first use.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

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

// Replaces a value's file whole (a temporary beside it, flushed, renamed over it). The store is
// this stand-in's registry, not a folder users write in.
Status writeStoreFile(const std::string& path, std::string_view bytes);

}  // namespace quelvar::platform::native
