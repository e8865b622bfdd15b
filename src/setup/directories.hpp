// The install's directories and who may write in them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "setup/drive_config.hpp"

namespace quelvar {

struct PreparedDirectories {
    std::vector<std::string> avisos;  // warning lines for the progress stream
};

// Creates the install and data directories (failure stops the install), a chunk directory per
// reservation (failure ignored), and opens the two main directories to the Users group.
Result<PreparedDirectories> preparaDiretorios(const std::vector<DriveConfig>& drives);

// Gives the local Users group modify rights on a directory and everything below it.
Status concedeAcessoUsuarios(const std::string& dir);

// The programs that run elevated must not be replaceable by an ordinary user, although their
// directory is open to Users: an explicit access list without inheritance (Administrators and
// SYSTEM full control, Users read and execute).
Status protegeExecutavel(const std::string& path);

// Protects a placed program; when that fails, logs why and returns the stream's warning line.
std::optional<std::string> protegeExecutavelComAviso(const std::string& path);

// The chunk directory of a drive letter, e.g. D:\Quelvar\chunks.
std::string chunksDirFor(const std::string& letter);

}  // namespace quelvar
