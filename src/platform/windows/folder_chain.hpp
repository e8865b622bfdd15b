// A folder made with every missing parent, by its path: for the roots of the system's own that
// only administrators make folders in (C:\ProgramData), and the test folders standing in for
// them. Never for anything below a folder users may write in: that goes through a held parent.
#pragma once

#include <string>

#include "base/error.hpp"

namespace quelvar::platform::windows {

// An existing directory is success.
Status makeFolderChain(const std::string& path);

}  // namespace quelvar::platform::windows
