// The Run keys as the "reg" commands a CommandRecorder sees would leave them, for the native
// build: kept in the stand-in's machine store, so that what a run cut off wrote is there for the
// next run. A user's registry is one, whatever name reaches it: HKCU for the account the program
// runs as, HKU\<SID>, or the name a logged-off user's registry is loaded under.
#pragma once

#include <string>
#include <vector>

#include "platform/account.hpp"
#include "platform/machine_state.hpp"
#include "setup/footprint/autostart.hpp"
#include "setup/layout/layout.hpp"
#include "support/command_words.hpp"

namespace quelvar::test {

class RunKeys {
  public:
    // For a CommandRecorder: an add or a delete of a value changes the model; every command
    // succeeds.
    static Status apply(const std::string& line) {
        const std::vector<std::string> words = palavrasDaLinha(line);
        if (words.size() < 5 || words[0] != "reg" || (words[1] != "add" && words[1] != "delete"))
            return {};
        std::string name;
        std::string data;
        for (std::size_t i = 3; i + 1 < words.size(); ++i) {
            if (words[i] == "/v")
                name = words[i + 1];
            else if (words[i] == "/d")
                data = words[i + 1];
        }
        const std::string key = kModel + hiveOf(words[2]);
        if (words[1] == "add")
            return platform::writeMachineValue(key, name, data);
        return platform::deleteMachineValue(key, name);
    }

    // The autostart values in the Run key of `user` (a SID; empty for the machine's), each as
    // "name=path", in the layout's order.
    static std::vector<std::string> of(const std::string& user) {
        const std::string key =
            kModel +
            (user.empty() ? layout().machineRunKey : "HKU\\" + user + "\\" + layout().runSubkey);
        std::vector<std::string> values;
        for (const AutostartValue& value : autostartValues()) {
            if (auto found = platform::readMachineValue(key, value.name); found && *found)
                values.push_back(value.name + "=" + **found);
        }
        return values;
    }
    static std::vector<std::string> all(const std::vector<AutostartValue>& values) {
        std::vector<std::string> lines;
        for (const AutostartValue& value : values)
            lines.push_back(value.name + "=" + value.path);
        return lines;
    }

  private:
    static constexpr const char* kModel = "ModeloDoRegistro\\";
    static std::string hiveOf(const std::string& key) {
        const std::string alias = "HKU\\QuelvarSetup-";
        if (key.starts_with("HKCU\\"))
            return "HKU\\" + platform::processUserSid().value_or("?") + key.substr(4);
        if (key.starts_with(alias))
            return "HKU\\" + key.substr(alias.size());
        return key;
    }
};

}  // namespace quelvar::test
