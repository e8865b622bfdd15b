/*
 * Checks a Host value by cutting the expected port suffix off its end and matching the rest
 * against two loopback spellings, with no general host parsing.
 */
#include "setup/wizard/host_header.hpp"

#include <string>

namespace quelvar {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

bool isOwnHost(std::string_view host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    // For port 7422 the suffix is ":7422", so "localhost:17422" fails, and so does a bare ":7422",
    // which has no name.
    if (host.size() <= suffix.size() || !host.ends_with(suffix))
        return false;
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    return name == "127.0.0.1" || equalsIgnoringCase(name, "localhost");
}

}  // namespace quelvar
