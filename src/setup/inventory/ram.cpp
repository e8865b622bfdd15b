// The installed memory from WMI.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/machine.hpp"
#include "setup/inventory/hardware.hpp"

namespace quelvar::hardware {

double bytesTextToGiB(std::string_view text) {
    std::uint64_t bytes = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    // The whole text must be one number in 64-bit range: "17179869184" gives 16, while empty text,
    // trailing characters or overflow give 0.
    if (ec != std::errc() || end != text.data() + text.size())
        return 0;
    return std::ldexp(static_cast<double>(bytes), -30);
}

double GetRAMGB() {
    static constexpr std::string_view kProperties[] = {"TotalPhysicalMemory"};
    const auto instances =
        platform::queryWmi("SELECT TotalPhysicalMemory FROM Win32_ComputerSystem", kProperties);
    // A failed query, an empty result and a missing property all end as 0, and only the first
    // instance is read.
    if (!instances || instances->empty())
        return 0;
    const auto total = instances->front().find("TotalPhysicalMemory");
    return total == instances->front().end() ? 0 : bytesTextToGiB(total->second);
}

}  // namespace quelvar::hardware
