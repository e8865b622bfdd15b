// The install's own account calls: login for an access token, then the host registration.
#pragma once

#include <string>

#include "base/error.hpp"

namespace quelvar {

// An access token for the account; errors read "status 401", "token vazio" or the transport's.
Result<std::string> apiLogin(const std::string& email, const std::string& password);

struct HostRegistration {
    std::string hostID;
    std::string hostToken;  // may be empty
};

// Registers this machine; errors read "status 403", "host_id vazio" or the transport's.
Result<HostRegistration> apiRegisterHost(const std::string& token, const std::string& hwID,
                                         const std::string& name, const std::string& mode,
                                         double reservedGB, double upMbps, double downMbps);

}  // namespace quelvar
