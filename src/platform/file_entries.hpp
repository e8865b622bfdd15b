// Small types the file and placement headers share: what a tree removal left, and where an
// entry is on its volume.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace quelvar::platform {

// An entry that a tree removal left in place, and why.
struct TreeLeftover {
    std::string path;
    Error why;
};

// Where a file or folder is on its volume; it stays the same across renames.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

}  // namespace quelvar::platform
