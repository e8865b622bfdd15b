#pragma once

#include <cstdint>
#include <string>

namespace quelvar {

// One drive reservation: space the host reserves on a drive for the network's data.
struct DriveConfig {
    std::string Letter;  // without colon, e.g. "C"
    std::int64_t ReservedBytes = 0;

    bool operator==(const DriveConfig&) const = default;
};

}  // namespace quelvar
