#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quelvar {

// One drive reservation: space the host reserves on a drive for the network's data.
struct DriveConfig {
    std::string Letter;  // without colon, e.g. "C"
    std::int64_t ReservedBytes = 0;

    bool operator==(const DriveConfig&) const = default;
};

// Whether a text is one ASCII letter. The letter becomes part of a folder path created with
// administrator rights, so anything else ("C:\Windows\x", "\\host\share") must never get there.
bool isDriveLetter(std::string_view letter);

// The reservations' total, held at the ends of the signed 64-bit range instead of overflowing:
// single values are already clamped there, and the file's are whatever a user wrote.
std::int64_t totalReservedBytes(std::span<const DriveConfig> drives);

}  // namespace quelvar
