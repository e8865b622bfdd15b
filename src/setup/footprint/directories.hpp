// The install's directories and who may write in them.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/platform.hpp"
#include "setup/footprint/drive_config.hpp"

namespace quelvar {

struct PreparedDirectories {
    std::vector<std::string> avisos;  // warning lines for the progress stream
};

// Makes the install and data directories real folders the program can trust and opens what is
// inside them to the Users group (failure to make them stops the install; failure to set their
// access lists is a warning), and creates a chunk directory per reservation (failure ignored).
Result<PreparedDirectories> preparaDiretorios(const std::vector<DriveConfig>& drives);

// One of the two shared folders: a link in its place is removed and a real folder made, owned
// by Administrators, whose content the Users group may modify but whose name they cannot take.
Result<platform::DirectorySecured> preparaPastaCompartilhada(const std::string& dir);

// Logs why a shared folder's access list could not be set and returns the stream's warning line.
std::string registraAvisoDeAcesso(const std::string& dir, const Error& error);

// The chunk directory of a drive letter, e.g. D:\Quelvar\chunks.
std::string chunksDirFor(const std::string& letter);

}  // namespace quelvar
