/*
 * Turns the argument list into an Options value, starting from the defaults and overwriting what
 * each flag names. Arguments are consumed in pairs, and the first bad one ends parsing with an
 * error that names the flag. A repeated flag keeps its last value.
 */
#include "options.hpp"

#include <charconv>

namespace quelvar::service_double {
namespace {

Result<int> parsePort(const std::string& flag, const std::string& text, int lowest) {
    int port = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The end check refuses trailing text: "80x" parses as 80 but stops before the x. Empty text
    // and overflow set ec, and "-1" falls below lowest.
    if (ec != std::errc() || end != text.data() + text.size() || port < lowest || port > 65535)
        return fail(flag + ": not a port: " + text);
    return port;
}

}  // namespace

Result<Options> parseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Checked before the flag is recognised, hence the message covering both cases.
        if (i + 1 >= args.size())
            return fail(flag + ": unknown flag or missing value");
        const std::string& value = args[++i];
        if (flag == "--api-port") {
            auto port = parsePort(flag, value, 1);
            if (!port)
                return fail(port.error());
            options.apiPort = *port;
        } else if (flag == "--site-port") {
            // Zero is allowed here, unlike for the API port, because it switches the site off.
            auto port = parsePort(flag, value, 0);
            if (!port)
                return fail(port.error());
            options.sitePort = *port;
        } else if (flag == "--downloads") {
            options.downloadsDir = value;
        } else if (flag == "--account") {
            // E-mail addresses hold no colon, passwords may.
            const auto colon = value.find(':');
            // The first colon splits, so "a@b:c:d" gives password "c:d"; either side being empty
            // is refused.
            if (colon == std::string::npos || colon == 0 || colon + 1 == value.size())
                return fail("--account: expected EMAIL:PASSWORD");
            options.accountEmail = value.substr(0, colon);
            options.accountPassword = value.substr(colon + 1);
        } else {
            return fail(flag + ": unknown flag");
        }
    }
    return options;
}

}  // namespace quelvar::service_double
