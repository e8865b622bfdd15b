// A folder made with every missing parent, by its path: for the stand-in's own store and the test
// folders that stand in for the system's roots. Never for anything below a folder users may write
// in: that goes through a held parent.
#pragma once

#include <string>

#include "base/error.hpp"

namespace quelvar::platform::native {

// An existing directory is success.
Status makeFolderChain(const std::string& path);

}  // namespace quelvar::platform::native
