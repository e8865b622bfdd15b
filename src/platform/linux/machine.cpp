// The native build's stand-ins for WMI and drives. Linux has no drive letters: no drive is
// reported, and the drive logic is tested with fakes. The two WMI queries the program makes
// are answered from /proc.
#include "platform/machine.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace quelvar::platform {
namespace {

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Values of "key : value" lines of a /proc file, in order.
std::vector<std::string> procValues(const char* file, std::string_view key) {
    std::ifstream in(file);
    std::vector<std::string> values;
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && trimmed(line.substr(0, colon)) == key) {
            values.push_back(trimmed(line.substr(colon + 1)));
        }
    }
    return values;
}

bool wants(std::span<const std::string_view> properties, std::string_view name) {
    for (auto p : properties) {
        if (p == name)
            return true;
    }
    return false;
}

}  // namespace

Result<std::vector<WmiInstance>> queryWmi(std::string_view wql,
                                          std::span<const std::string_view> properties) {
    std::vector<WmiInstance> instances;
    if (wql.find("Win32_Processor") != std::string_view::npos) {
        const auto names = procValues("/proc/cpuinfo", "model name");
        if (!names.empty()) {
            WmiInstance instance;
            if (wants(properties, "Name"))
                instance["Name"] = names.front();
            instances.push_back(std::move(instance));
        }
        return instances;
    }
    if (wql.find("Win32_ComputerSystem") != std::string_view::npos) {
        const auto totals = procValues("/proc/meminfo", "MemTotal");
        if (!totals.empty()) {
            std::istringstream kilobytes(totals.front());
            std::uint64_t kb = 0;
            kilobytes >> kb;
            WmiInstance instance;
            if (wants(properties, "TotalPhysicalMemory")) {
                instance["TotalPhysicalMemory"] = std::to_string(kb * 1024);
            }
            instances.push_back(std::move(instance));
        }
        return instances;
    }
    return fail("WMI is not available here: " + std::string(wql));
}

unsigned driveType(char) {
    return 1;
}  // DRIVE_NO_ROOT_DIR: no such drive

DiskSpace diskSpace(char) {
    return {};
}

std::string volumeLabel(char) {
    return {};
}

bool entryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace quelvar::platform
