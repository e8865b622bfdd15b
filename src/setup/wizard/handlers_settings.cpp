// The wizard's choices: machine name, mode and drive reservations, kept in the State for the
// install to take. Bodies that do not decode leave the values empty, a drive whose letter is not
// one letter is dropped; every call answers ok.
#include <cmath>
#include <limits>

#include "base/json_reader.hpp"
#include "setup/wizard/json_answer.hpp"
#include "setup/wizard/server.hpp"

namespace quelvar {
namespace {

struct DriveRequest {
    std::string letter;
    double bytes = 0;
};

// Byte counts arrive as numbers: truncated toward zero, held within the signed 64-bit range.
std::int64_t toBytes(double value) {
    constexpr double kLimit = 9223372036854775807.0;
    if (value >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

std::string bodyOf(http::Request& r) {
    return r.readBody().value_or(std::string());
}

void answerOk(http::ResponseWriter& w) {
    writeJson(w, json::Object().add("ok", true));
}

// Decodes {"<member>": "<text>"}; whatever fails to decode stays empty.
std::string decodeText(http::Request& r, std::string_view member) {
    std::string value;
    const json::Field fields[] = {{member, json::into(value)}};
    (void)json::decodeFirstValue(bodyOf(r), fields);
    return value;
}

}  // namespace

void Server::handleSetName(http::Request& r, http::ResponseWriter& w) {
    state.setMachineName(decodeText(r, "name"));
    answerOk(w);
}

void Server::handleSetMode(http::Request& r, http::ResponseWriter& w) {
    state.setMode(decodeText(r, "mode"));
    answerOk(w);
}

void Server::handleSetDrive(http::Request& r, http::ResponseWriter& w) {
    std::optional<std::vector<DriveRequest>> drives;
    std::string drive;
    double bytes = 0;
    const json::Field fields[] = {
        {"drives", json::intoList<DriveRequest>(drives,
                                                [](const json::Document& value, DriveRequest& d) {
                                                    const json::Field element[] = {
                                                        {"letter", json::into(d.letter)},
                                                        {"bytes", json::into(d.bytes)},
                                                    };
                                                    return json::decodeObject(value, element);
                                                })},
        {"drive", json::into(drive)},
        {"bytes", json::into(bytes)},
    };
    (void)json::decodeFirstValue(bodyOf(r), fields);

    if (drives && !drives->empty()) {
        std::vector<DriveConfig> chosen;
        for (const DriveRequest& d : *drives) {
            if (isDriveLetter(d.letter) && d.bytes > 0)
                chosen.push_back({d.letter, toBytes(d.bytes)});
        }
        state.setDriveConfigs(std::move(chosen));
    } else if (isDriveLetter(drive)) {
        // The single-drive form stores what it is given, 0 or negative included; a "letter"
        // that is not one is ignored like an absent one.
        state.setDriveConfigs({{drive, toBytes(bytes)}});
    }
    answerOk(w);
}

}  // namespace quelvar
