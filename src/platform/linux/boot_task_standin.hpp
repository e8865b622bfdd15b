// What the native stand-in registered for a boot task: everything the Windows layer hands the
// Task Scheduler, kept in the stand-in's machine store, for tests to read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace quelvar::platform::native {

struct RegisteredBootTask {
    std::string folder;
    std::string name;
    std::string program;
    std::vector<std::string> arguments;
    std::string workingDirectory;
    std::string trigger;    // "boot"
    std::string account;    // a SID
    std::string logonType;  // "service account"
    std::string runLevel;   // "least privilege"
    std::string executionTimeLimit;
    int restartCount = 0;
    std::string restartInterval;
    bool startWhenAvailable = false;
    std::string multipleInstances;  // "ignore new"
    bool runsOnBatteries = false;   // started and kept running on battery

    bool operator==(const RegisteredBootTask&) const = default;
};

// The task of that name in the program's folder; absent when none is registered.
Result<std::optional<RegisteredBootTask>> registeredBootTask(const std::string& name);

}  // namespace quelvar::platform::native
