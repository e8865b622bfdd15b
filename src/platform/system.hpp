// What the system answers about itself: randomness, the host name, the local time.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"

namespace quelvar::platform {

// ---- randomness, identity, time ------------------------------------------------------------

// Fills `out` from the operating system's cryptographic random source.
Status fillRandom(std::span<unsigned char> out);

// The computer's physical DNS host name; absent when it cannot be read.
std::optional<std::string> physicalHostName();

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime localNow();

}  // namespace quelvar::platform
