// The drives that can hold the network's data, as the wizard lists them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "platform/machine.hpp"

namespace quelvar {

struct PublicDriveInfo {
    std::string Letter;  // "A" to "Z", without colon
    std::string Label;   // the volume label, or the letter and a colon
    std::string Type;    // "cloud" or "physical"
    double TotalGB = 0;  // GiB, one decimal
    double FreeGB = 0;   // GiB available to this user, one decimal

    json::Value toJson() const;
};

// What the drive listing asks Windows, one question per operation; tests give their own.
struct DriveQueries {
    std::function<unsigned(char)> driveType = platform::driveType;
    std::function<platform::DiskSpace(char)> diskSpace = platform::diskSpace;
    std::function<std::string(char)> volumeLabel = platform::volumeLabel;
    std::function<bool(const std::string&)> entryExists = platform::entryExists;
};

inline constexpr unsigned kDriveFixed = 3;
inline constexpr unsigned kDriveRemote = 4;

// Fixed and network drives from A to Z with a size; absent when none qualifies.
std::optional<std::vector<PublicDriveInfo>> getPublicDrives(const DriveQueries& queries = {});

// Whether one of the usual synchronisation folders sits at the drive's root, or the drive is a
// network drive.
bool isCloudDrive(char letter, const DriveQueries& queries = {});

// Bytes to GiB with one decimal, halves rounded away from zero (0.25 GiB gives 0.3).
double roundedGiB(std::uint64_t bytes);

}  // namespace quelvar
