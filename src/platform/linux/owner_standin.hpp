// The native stand-in's owners: what a test says a user made, for code that judges owners.
#pragma once

#include <string>

namespace quelvar::platform::native {

// From now on the file or folder at `path` reads as owned by `sid` (a user who made it), unless
// the program gives it a list of its own. Anything else reads as owned by the owner of its list,
// or by Administrators (what an elevated program makes).
void setOwnerOf(const std::string& path, const std::string& sid);

}  // namespace quelvar::platform::native
