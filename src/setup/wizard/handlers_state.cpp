// What the wizard learns about the machine: an existing installation, the drives, the hardware.
#include "setup/agent/status.hpp"
#include "setup/footprint/config.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/inventory/drives.hpp"
#include "setup/inventory/hardware.hpp"
#include "setup/layout/layout.hpp"
#include "setup/wizard/json_answer.hpp"
#include "setup/wizard/server.hpp"

namespace quelvar {

void Server::handleGetState(http::Request&, http::ResponseWriter& w) {
    const auto config = loadConfig();
    // An install still under way (or one this run began and could not get in place) is not an
    // installation yet: its configuration may stand before its programs do, and retry or update
    // over it would report a host that cannot run. Once its programs, configuration and autostart
    // values are in place it is one, started or not, and retry completes it. A record that cannot
    // be read proves nothing either way, so the configuration decides.
    const auto pending = operacaoPendente();
    const bool installing = pending && *pending &&
                            (*pending)->operacao == RegistroDeOperacao::kInstalacao &&
                            !(*pending)->instalacaoConcluindo();
    const bool installed = config.has_value() && !config->HostID.empty() && !installing;
    json::Object answer;
    answer.add("existing_install", installed);

    json::Value drives;  // null when no drive qualifies
    if (const auto list = getPublicDrives()) {
        json::Array items;
        for (const PublicDriveInfo& drive : *list)
            items.push_back(drive.toJson());
        drives = std::move(items);
    }
    answer.add("drives", std::move(drives));

    if (installed) {
        std::string version = config->AgentVersion;
        if (const auto running = localDashboard(); running && !running->Version.empty()) {
            version = running->Version;
        }
        std::int64_t reserved = config->ReservedBytes;
        json::Value driveConfigs;
        if (config->DriveConfigs) {
            json::Array items;
            for (const DriveConfig& d : *config->DriveConfigs) {
                items.push_back(
                    json::Object().add("letter", d.Letter).add("reserved_bytes", d.ReservedBytes));
            }
            if (!config->DriveConfigs->empty())
                reserved = totalReservedBytes(*config->DriveConfigs);
            driveConfigs = std::move(items);
        }
        answer.add("agent_version", version)
            .add("available_version", layout().agentVersion)
            .add("drive_configs", std::move(driveConfigs))
            .add("existing_agent_version", version)
            .add("existing_machine", config->MachineName)
            .add("existing_mode", config->Mode)
            .add("existing_reserved_gb", static_cast<double>(reserved) / 1e9)
            .add("host_id", config->HostID)
            .add("host_token", config->HostToken)
            .add("machine_name", config->MachineName)
            .add("mode", config->Mode)
            .add("reserved_bytes", reserved);
    }
    writeJson(w, answer.sortByName());
}

void Server::handleHardware(http::Request&, http::ResponseWriter& w) {
    writeJson(
        w,
        json::Object().add("cpu_name", hardware::GetCPUName()).add("ram_gb", hardware::GetRAMGB()));
}

}  // namespace quelvar
