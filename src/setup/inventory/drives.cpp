// The drives the wizard offers, and the cloud and network drives it leaves out.
#include "setup/inventory/drives.hpp"

#include <cmath>

namespace quelvar {

json::Value PublicDriveInfo::toJson() const {
    return json::Object()
        .add("letter", Letter)
        .add("label", Label)
        .add("type", Type)
        .add("total_gb", TotalGB)
        .add("free_gb", FreeGB);
}

// Scales by an exact power of two, so the only rounding is the one to tenths: 1610612736 bytes
// give 1.5.
double roundedGiB(std::uint64_t bytes) {
    return std::round(std::ldexp(static_cast<double>(bytes), -30) * 10) / 10;
}

bool isCloudDrive(char letter, const DriveQueries& queries) {
    // At the drive's root: a drive-relative path ("C:Dropbox") would depend on the process's
    // current directory on that drive.
    const std::string root = std::string(1, letter) + ":\\";
    // Only the root is checked, so a fixed drive with C:\Dropbox counts as cloud, while the same
    // folder deeper down does not. The first hit ends the search.
    for (const char* folder : {"Google Drive", "OneDrive", "Dropbox", "Box", "iCloud Drive"}) {
        if (queries.entryExists(root + folder))
            return true;
    }
    return queries.driveType(letter) == kDriveRemote;
}

std::optional<std::vector<PublicDriveInfo>> getPublicDrives(const DriveQueries& queries) {
    std::optional<std::vector<PublicDriveInfo>> drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // The type is asked first, so a drive that is neither fixed nor remote is never asked for
        // its space or label.
        const unsigned type = queries.driveType(letter);
        if (type != kDriveFixed && type != kDriveRemote)
            continue;
        const platform::DiskSpace space = queries.diskSpace(letter);
        const double total = roundedGiB(space.totalBytes);
        // Tests the rounded figure: a total below 0.05 GiB, about 51 MiB, becomes 0 and is left
        // out like a drive that reports no size.
        if (total == 0)
            continue;
        const bool cloud = isCloudDrive(letter, queries) || type == kDriveRemote;
        std::string label = queries.volumeLabel(letter);
        if (label.empty())
            label = std::string(1, letter) + ":";
        // Created on the first drive that qualifies, so a present list always holds at least one
        // entry.
        if (!drives)
            drives.emplace();
        drives->push_back({.Letter = std::string(1, letter),
                           .Label = std::move(label),
                           .Type = cloud ? "cloud" : "physical",
                           .TotalGB = total,
                           .FreeGB = roundedGiB(space.freeBytesForCaller)});
    }
    return drives;
}

}  // namespace quelvar
