// The MachineGuid from the output of "reg query", and the host name it falls back to.
#include "setup/inventory/machine_identity.hpp"

#include "platform/system.hpp"
#include "setup/children/processes.hpp"

namespace quelvar {

std::string hostName() {
    return platform::physicalHostName().value_or("");
}

// "a\r\n\nb" gives "a\r", "" and "b": blank lines in the middle are kept, and empty text gives no
// lines.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto feed = text.find('\n');
        if (feed == std::string_view::npos) {
            lines.emplace_back(text);
            break;
        }
        lines.emplace_back(text.substr(0, feed));
        text.remove_prefix(feed + 1);
    }
    return lines;
}

std::vector<std::string> splitFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        // With no separator left, the field runs to the end of the line and the index moves there
        // to stop the loop.
        const auto end = line.find_first_of(" \t", i);
        fields.emplace_back(
            line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
        i = end == std::string_view::npos ? line.size() : end;
    }
    return fields;
}

std::string machineGuidFromRegOutput(std::string_view output) {
    for (const std::string& line : splitLines(output)) {
        const auto fields = splitFields(line);
        // The value line has a name, a type and the data, so three fields are the minimum; the
        // line that only repeats the key path has fewer.
        if (fields.size() <= 2)
            continue;
        std::string value = fields.back();
        // splitLines leaves the carriage return and splitFields does not cut at it, so it would
        // otherwise end up in the identifier.
        while (!value.empty() &&
               std::string_view("\r\n\t ").find(value.back()) != std::string_view::npos) {
            value.pop_back();
        }
        if (value.size() > 10)
            return value;
    }
    return {};
}

std::string getMachineGUID() {
    const CapturedRun run = runHiddenOutput(
        "reg", {"query", R"(HKLM\SOFTWARE\Microsoft\Cryptography)", "/v", "MachineGuid"});
    // A failed run and output without an identifier both lead to the host name, which can itself
    // be empty.
    if (run.error)
        return hostName();
    std::string guid = machineGuidFromRegOutput(run.output);
    return guid.empty() ? hostName() : guid;
}

}  // namespace quelvar
