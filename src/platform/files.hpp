// Paths and their parts, and files read by path. Nothing here changes the disk: that goes through
// a held folder and a name (placement.hpp).
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/file_entries.hpp"

namespace quelvar::platform {

// ---- files ---------------------------------------------------------------------------------

// The directory part of a path (everything before the last separator); empty when none.
std::string parentDirectory(const std::string& path);

// The last part of a path (everything after the last separator).
std::string leafName(const std::string& path);

// `name` inside `directory`, joined with the platform's separator.
std::string childPath(const std::string& directory, std::string_view name);

// Whether anything, a link included, has this name.
bool exists(const std::string& path);

// Reads a whole file; more than `limit` bytes is an error, found before they are read. Reads
// nothing through a link, as appendToFile writes nothing through one: neither the file nor its
// directory may be one, and the file may have no second name.
Result<std::string> readFile(const std::string& path,
                             std::size_t limit = std::numeric_limits<std::size_t>::max());

// Called by a held directory's removal of an entry with the path of each entry below it, after
// its folder was listed and before the entry is opened: tests put something else at the name
// there, as an attacker racing the removal would. Does nothing in the program.
inline std::function<void(const std::string& path)>& treeRemovalHook() {
    static std::function<void(const std::string&)> hook = [](const std::string&) {};
    return hook;
}

}  // namespace quelvar::platform
