// Fetching the three agent programs from the service. All three are staged and checked before
// any installed one is replaced, and then replaced together: a partial, foreign or altered
// program never stands where autostart, the next start or the update's restart would run it,
// and when any of the three fails, the installed set stays as it was.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace quelvar {

struct binarioRemoto {
    std::string URL;
    std::string Destino;
    std::string Nome;
};
// Agent, watchdog, tray, from the current layout.
std::vector<binarioRemoto> binariosDoAgente();

// One transfer (url → dest); a process-wide slot. The default hands it to PowerShell.
using DownloadExeFn = std::function<Status(const std::string& url, const std::string& dest)>;
extern DownloadExeFn downloadExe;
Status downloadExeDefault(const std::string& url, const std::string& dest);

// The PowerShell command text of a transfer.
std::string powershellDownloadCommand(const std::string& url, const std::string& dest);

struct DownloadOutcome {
    std::string failedName;  // empty when all three arrived
    MaybeError error;
    // The install folder or the staging folder could not be made: nothing was transferred, and
    // the fault is the folders', not the connection's.
    bool foldersFailed = false;
    // All three arrived and were checked, but one could not take its place (a program still
    // running from it, a file in the way): the connection is not to blame either.
    bool placementFailed = false;
};

// Downloads and checks the three programs in order, stopping at the first failure, then puts
// all three in place together. "[download] OK" is logged for each once the set is in place.
DownloadOutcome baixaBinarios();
// The same for the programs named (file names) alone: what a repair puts back, the others left
// as they stand. Nothing is fetched when none is named.
DownloadOutcome reporBinarios(const std::vector<std::string>& nomes);
// Stops leftover agent programs (which keep their files in use), then downloads.
DownloadOutcome pararEBaixar();
// The update's download: where no agent program is installed there is nothing to update, and it
// fails as a transfer into a missing installation would, without placing anything.
DownloadOutcome atualizaBinarios();

}  // namespace quelvar
