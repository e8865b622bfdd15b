// Reading and writing config.json: size limit, decoding, and the atomic write.
#include "setup/footprint/config.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "platform/files.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar {

ConfigPathFn configPath = configPathDefault;

std::string configPathDefault() {
    return layout().configFile;
}

namespace {

Status decodeDriveConfig(const json::Document& value, DriveConfig& drive) {
    const json::Field fields[] = {
        {"letter", json::into(drive.Letter)},
        {"reserved_bytes", json::into(drive.ReservedBytes)},
    };
    return json::decodeObject(value, fields);
}

}  // namespace

Result<Config> loadConfig() {
    const std::string path = configPath();
    // The file sits where every user may write: a file of gigabytes must not take the elevated
    // program's memory. What the install writes is well under a kilobyte.
    auto content = platform::readFile(path, kConfigFileLimit);
    if (!content)
        return fail(content.error());
    return decodeConfig(*content);
}

std::string configName() {
    return platform::leafName(configPath());
}

namespace {

// The held folder must be the one the slot names: a file elsewhere is never written by a path.
Status requireConfigFolder(const platform::HeldDirectory& dados) {
    if (platform::parentDirectory(configPath()) != dados.path())
        return fail(configPath() + ": fora da pasta de dados " + dados.path());
    return {};
}

}  // namespace

Result<Config> loadConfig(const platform::HeldDirectory& dados) {
    if (auto inside = requireConfigFolder(dados); !inside)
        return fail(inside.error());
    auto content = dados.readFile(configName(), kConfigFileLimit);
    if (!content)
        return fail(content.error());
    return decodeConfig(*content);
}

Result<Config> decodeConfig(std::string_view content) {
    Config config;
    const json::Field fields[] = {
        {"host_id", json::into(config.HostID)},
        {"host_token", json::into(config.HostToken)},
        {"machine_name", json::into(config.MachineName)},
        {"mode", json::into(config.Mode)},
        {"drive_configs", json::intoList<DriveConfig>(config.DriveConfigs, decodeDriveConfig)},
        {"chunks_drive", json::into(config.ChunksDrive)},
        {"reserved_bytes", json::into(config.ReservedBytes)},
        {"hardware_id", json::into(config.HardwareID)},
        {"agent_version", json::into(config.AgentVersion)},
    };
    if (auto decoded = json::decodeFirstValue(content, fields); !decoded) {
        return fail(decoded.error());
    }
    // The file sits where any user may write: a drive "letter" that is not one must not reach
    // the chunk folders' paths, so it is dropped here as the wizard drops it.
    if (config.DriveConfigs) {
        std::erase_if(*config.DriveConfigs,
                      [](const DriveConfig& d) { return !isDriveLetter(d.Letter); });
    }
    return config;
}

std::string encodeConfig(const Config& config) {
    json::Object object;
    object.add("host_id", config.HostID)
        .add("host_token", config.HostToken)
        .add("machine_name", config.MachineName)
        .add("mode", config.Mode);
    if (config.DriveConfigs && !config.DriveConfigs->empty()) {
        json::Array drives;
        for (const DriveConfig& d : *config.DriveConfigs) {
            drives.push_back(
                json::Object().add("letter", d.Letter).add("reserved_bytes", d.ReservedBytes));
        }
        object.add("drive_configs", std::move(drives));
    }
    if (!config.ChunksDrive.empty())
        object.add("chunks_drive", config.ChunksDrive);
    if (config.ReservedBytes != 0)
        object.add("reserved_bytes", config.ReservedBytes);
    object.add("hardware_id", config.HardwareID).add("agent_version", config.AgentVersion);
    return json::writeIndented(object, 2);
}

Status saveConfig(const platform::HeldDirectory& dados, const Config& config) {
    if (auto inside = requireConfigFolder(dados); !inside)
        return inside;
    // Its own list, given as it is made: the host's credential is for administrators and the
    // agents' account alone, whatever the folder passes down.
    return dados.writeFile(configName(), encodeConfig(config), listaDaConfiguracao());
}

}  // namespace quelvar
