// The folders on the way to a file the administrator names by a full path, each held while the
// file is opened. The path is the administrator's own, but a folder on it may be one an ordinary
// user can change: a junction, symbolic link or mount point at any level would send the elevated
// open somewhere the user chose.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/windows/handles.hpp"

namespace quelvar::platform::windows {

struct HeldWay {
    std::wstring full;                  // the path made full, as CreateFileW makes it
    std::vector<UniqueHandle> folders;  // from the first below the root to the file's own
};

// Makes `path` full, then opens each of its folders below the root (the drive, or a share's
// "\\server\share"), from the top down, refusing one that is a reparse point or no folder. Each
// is held without delete sharing: while they are held none can be renamed, removed or put in
// another's place, so a name opened by `full` meanwhile is reached through the folders checked.
// The last part must be a name: a path that ends in a separator, or in "." or "..", is refused.
Result<HeldWay> holdTheWayTo(const std::string& path);

}  // namespace quelvar::platform::windows
