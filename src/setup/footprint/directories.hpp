// The install's directories and who may write in them.
#pragma once

#include <optional>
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

struct PastaCompartilhada {
    // Its access list could not be set: the agent may be unable to write there.
    MaybeError accessError;
    // Its list was set, but in place: a process works in it, so it could not be replaced, and
    // whoever opened it before keeps the rights that handle gave (why, for the log).
    std::optional<std::string> emUso;
};

// One of the two shared folders: a link in its place is removed and a real folder made, owned
// by Administrators, whose content the Users group may modify but whose name they cannot take.
Result<PastaCompartilhada> preparaPastaCompartilhada(const std::string& dir);

// Brings back what a preparation cut short left in the folders it had put aside, into the
// folders they stood as, prepared again as an install prepares them. An error says what stays
// where: nothing that needs those folders may go on.
Status recuperaPastasPostasDeLado();

// Logs (once a run for each folder) what a preparation warns of and returns the stream's
// warning line: a list that could not be set, or else a folder set in place.
std::string registraAvisoDePasta(const std::string& dir, const PastaCompartilhada& pasta);

// The chunk directory of a drive letter, e.g. D:\Quelvar\chunks.
std::string chunksDirFor(const std::string& letter);

}  // namespace quelvar
