// Bytes as the configuration file holds them (any user may write it). Decoding never fails
// the program, never lets a drive "letter" that is not one through, and what decodes is written
// back in a form that reads back the same.
#include <string_view>

#include "fuzz_target.hpp"
#include "setup/footprint/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quelvar;
    using quelvar::fuzz::require;
    const auto config = decodeConfig(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!config)
        return 0;
    if (config->DriveConfigs) {
        for (const DriveConfig& drive : *config->DriveConfigs)
            require(isDriveLetter(drive.Letter), "only drive letters get through");
    }
    (void)totalReservedBytes(config->DriveConfigs.value_or(std::vector<DriveConfig>{}));
    const auto again = decodeConfig(encodeConfig(*config));
    require(again.has_value(), "the written form reads back");
    require(again->HostID == config->HostID && again->HostToken == config->HostToken &&
                again->MachineName == config->MachineName && again->Mode == config->Mode &&
                again->ChunksDrive == config->ChunksDrive &&
                again->ReservedBytes == config->ReservedBytes &&
                again->HardwareID == config->HardwareID &&
                again->AgentVersion == config->AgentVersion,
            "every field reads back the same");
    require(again->DriveConfigs.value_or(std::vector<DriveConfig>{}) ==
                config->DriveConfigs.value_or(std::vector<DriveConfig>{}),
            "the reservations read back the same");
    return 0;
}
