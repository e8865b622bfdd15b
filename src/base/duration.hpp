// The program's one time type: settings, timeouts and measured spans are all nanoseconds.
#pragma once

#include <chrono>

namespace quelvar {

using Duration = std::chrono::nanoseconds;

}  // namespace quelvar
