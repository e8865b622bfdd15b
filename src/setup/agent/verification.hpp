// The outcome of a verification step: the agent's start here, the service's confirmation above.
#pragma once

#include <string>

namespace quelvar {

// A short reason for the user and a technical detail, both empty on success; both go into the
// failure report unchanged.
struct Verification {
    bool ok = false;
    std::string reason;
    std::string detail;
};

}  // namespace quelvar
