// Renaming an open file through its handle: the object renamed is the one held, whatever anyone
// has done meanwhile to the name it was opened by.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.hpp"

namespace quelvar::platform::windows {

// Gives the file held by `handle` (opened with DELETE) the name `destination`, replacing a file
// of that name. `what` names the file in the error.
Status renameByHandle(HANDLE handle, const std::string& destination, const std::string& what);

}  // namespace quelvar::platform::windows
