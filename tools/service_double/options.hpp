// Command-line settings of the service double.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace quelvar::service_double {

struct Options {
    int apiPort = 7480;
    int sitePort = 7481;       // 0: no site listener
    std::string downloadsDir;  // empty: every download answers 404
    std::string accountEmail = "ana@example.com";
    std::string accountPassword = "senha-de-teste";
    bool logRequests = true;  // one line per request on standard error
};

// Reads "--api-port N", "--site-port N", "--downloads DIR", "--account EMAIL:PASSWORD".
Result<Options> parseOptions(const std::vector<std::string>& args);

inline constexpr const char* kUsage =
    "usage: quelvar_service_double [--api-port N] [--site-port N] [--downloads DIR]\n"
    "                              [--account EMAIL:PASSWORD]\n";

}  // namespace quelvar::service_double
