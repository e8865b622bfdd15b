// The running agent's answer on its local status endpoint.
#pragma once

#include <string>

#include "base/error.hpp"

namespace quelvar {

struct localStatus {
    bool WSConnected = false;  // the agent has connected to the service
    std::string Version;       // the running agent's version
};

// One GET of the status endpoint, straight to loopback, within 2 s.
Result<localStatus> localDashboard();

}  // namespace quelvar
