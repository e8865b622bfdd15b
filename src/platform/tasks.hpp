// Work on threads of its own.
#pragma once

#include <functional>

#include "base/error.hpp"

namespace quelvar::platform {

// ---- tasks ---------------------------------------------------------------------------------

// Runs `task` on a thread of its own that nobody waits for. (Detached std::threads of the mingw
// runtime are unreliable under load: some never run, some start without their argument.)
Status runDetached(std::function<void()> task);

}  // namespace quelvar::platform
