// Questions about the machine: WMI queries and drives.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quelvar::platform {

// One instance of a WMI query's result: property name to its value as text (numbers in
// decimal). Properties without a value are absent.
using WmiInstance = std::map<std::string, std::string, std::less<>>;

// Runs a WQL query in the local machine's default namespace (ROOT\CIMV2) and returns the named
// properties of each instance. The native build answers the processor and memory queries from
// /proc.
Result<std::vector<WmiInstance>> queryWmi(std::string_view wql,
                                          std::span<const std::string_view> properties);

// The type code of a drive's root ("C:\"), as GetDriveTypeW gives it.
unsigned driveType(char letter);

struct DiskSpace {
    std::uint64_t totalBytes = 0;          // 0 when it cannot be read
    std::uint64_t freeBytesForCaller = 0;  // free space available to this user
};
DiskSpace diskSpace(char letter);

// The volume label of a drive; empty when it has none or it cannot be read.
std::string volumeLabel(char letter);

// Whether an entry (folder or file) at the path can be examined.
bool entryExists(const std::string& path);

}  // namespace quelvar::platform
