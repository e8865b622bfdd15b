// The host configuration file: who the host is at the service, for the agent programs.
#pragma once

#include <cstddef>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/placement.hpp"
#include "setup/footprint/drive_config.hpp"

namespace quelvar {

struct Config {
    std::string HostID;
    std::string HostToken;  // the host's credential, stored as the service gave it
    std::string MachineName;
    std::string Mode;
    std::optional<std::vector<DriveConfig>> DriveConfigs;  // absent and empty differ when read
    std::string ChunksDrive;                               // never written by this program
    std::int64_t ReservedBytes = 0;                        // never written by this program
    std::string HardwareID;
    std::string AgentVersion;
};

// The configuration file's path; a process-wide slot, read by every reader and writer.
using ConfigPathFn = std::function<std::string()>;
extern ConfigPathFn configPath;
std::string configPathDefault();

// Reads and decodes the file; the read or decoding error unchanged on failure.
// The largest configuration file read: a larger one is an error, like one that does not parse.
inline constexpr std::size_t kConfigFileLimit = 1 << 20;

Result<Config> loadConfig();

// The file's own name, in the data folder; the folder is the one configPath() names.
std::string configName();

// The file read and decoded, and written, through the data folder held as this program's own:
// nothing is read or written through a link a user put at its name.
Result<Config> loadConfig(const platform::HeldDirectory& dados);

// Decodes the file's content, as loadConfig does.
Result<Config> decodeConfig(std::string_view content);

// The written form: two-space indentation, HTML-safe escapes, no final line break.
std::string encodeConfig(const Config& config);

// Writes the written form to configPath(), replacing any earlier file atomically, so that a
// reader never meets a half-written file and a crash never leaves none.
Status saveConfig(const platform::HeldDirectory& dados, const Config& config);

}  // namespace quelvar
