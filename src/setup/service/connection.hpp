// Confirmation that the service sees the host online: a heartbeat newer than the baseline's, or
// a public address the baseline lacked.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "setup/agent/verification.hpp"

namespace quelvar {

struct hostSnapshot {
    std::string Status;         // the service's word for the host; only put into texts
    std::string LastHeartbeat;  // compared as text
    std::string PublicIP;       // empty until the service has seen the agent's handshake
};

// The service's view of the host, within 8 s.
Result<hostSnapshot> fetchHostInfo(const std::string& hostID, const std::string& hostToken);

Verification waitForConnection(const std::string& hostID, const std::string& hostToken,
                               const std::optional<hostSnapshot>& baseline);

}  // namespace quelvar
