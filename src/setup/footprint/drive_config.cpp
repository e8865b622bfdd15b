// Drive letters and the sum of the reservations.
#include "setup/footprint/drive_config.hpp"

#include <limits>

namespace quelvar {

bool isDriveLetter(std::string_view letter) {
    if (letter.size() != 1)
        return false;
    const char c = letter.front();
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::int64_t totalReservedBytes(std::span<const DriveConfig> drives) {
    std::int64_t total = 0;
    for (const DriveConfig& drive : drives) {
        // Addition overflows only when both operands have the same sign, so the new value's sign
        // tells which end was passed. The clamp works per step: from the maximum, a later value of
        // -5 lowers the total by 5.
        if (__builtin_add_overflow(total, drive.ReservedBytes, &total)) {
            total = drive.ReservedBytes > 0 ? std::numeric_limits<std::int64_t>::max()
                                            : std::numeric_limits<std::int64_t>::min();
        }
    }
    return total;
}

}  // namespace quelvar
