// Starting a child as a given desktop user, for spawnHidden and for tests that try each way.
#pragma once

#include "base/error.hpp"
#include "platform/processes.hpp"
#include "platform/windows/desktop_user.hpp"

namespace quelvar::platform::windows {

// spawnHidden with the setup's token (`user` null) or as `user`.
Result<ChildProcess> spawnAs(const SpawnRequest& request, const DesktopUser* user);

}  // namespace quelvar::platform::windows
