// Files and folders by path: making, reading, writing, replacing and removing them.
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

// Creates a directory with every missing parent; an existing directory is success.
Status createDirectories(const std::string& path);

// The directory part of a path (everything before the last separator); empty when none.
std::string parentDirectory(const std::string& path);

// The last part of a path (everything after the last separator).
std::string leafName(const std::string& path);

// `name` inside `directory`, joined with the platform's separator.
std::string childPath(const std::string& directory, std::string_view name);

// Whether anything, a link included, has this name.
bool exists(const std::string& path);

// Opens the file for appending (creating it if missing), writes `bytes` in one write, closes.
// Writes nothing through a link: neither the file nor its directory may be one, and the file
// may have no second name.
Status appendToFile(const std::string& path, std::string_view bytes);

// Reads a whole file; more than `limit` bytes is an error, found before they are read. Reads
// nothing through a link, as appendToFile writes nothing through one: neither the file nor its
// directory may be one, and the file may have no second name.
Result<std::string> readFile(const std::string& path,
                             std::size_t limit = std::numeric_limits<std::size_t>::max());

// Deletes a file; a missing file is success.
Status removeFile(const std::string& path);

// Removes a directory with everything in it, going on past entries it cannot remove; a missing
// directory counts as removed. No link is followed and no path is built to reach an entry: its
// folder is held from its listing to its last delete, each entry is opened relative to that
// folder and checked through its own handle to be the very entry listed before it is entered or
// deleted (anything put at its name since stays), and a link is removed itself. A folder that
// cannot be deleted (a process works in it) is still entered and emptied. Returns what stayed, each
// where it first failed: a folder that stays only because something inside it stayed is not listed
// again.
std::vector<TreeLeftover> removeTree(const std::string& path);

// Called by a tree removal with each entry's path after its folder was listed and before the
// entry is opened: tests put something else at the name there, as an attacker racing the
// removal would. Does nothing in the program.
inline std::function<void(const std::string& path)>& treeRemovalHook() {
    static std::function<void(const std::string&)> hook = [](const std::string&) {};
    return hook;
}

// Replaces the file's content as a whole: the bytes go to a temporary file in the same
// directory, are flushed to disk, and the temporary file then takes the file's name. A reader
// sees the old content or the new one, never a part; a crash never leaves no file. Refused when
// the directory is a link.
Status writeFileAtomically(const std::string& path, std::string_view bytes);

// Has a file's data on disk before returning (a rename that follows cannot come back after a
// power cut pointing at a file with no data). The file must be closed to other writers.
Status flushFileToDisk(const std::string& path);

}  // namespace quelvar::platform
