// Processor and memory of this machine, from WMI. Neither query ever fails: each has a fallback.
#pragma once

#include <string>
#include <string_view>

namespace quelvar::hardware {

// The processor's name; "Desconhecido" when the query fails or yields no instance.
std::string GetCPUName();

// Installed memory in GiB (bytes / 2^30), not rounded; 0 when the query fails.
double GetRAMGB();

// Trims the name and, when the system reports it twice in a row ("A B A B"), gives it once with
// single spaces.
std::string collapseRepeatedName(std::string_view name);

// TotalPhysicalMemory (decimal text) in GiB; 0 when it is not a number.
double bytesTextToGiB(std::string_view bytes);

}  // namespace quelvar::hardware
