// Fetching the three agent programs from the service. Each arrives in a temporary file beside
// its destination and takes the destination's place only once its code signature names the
// expected publisher: a partial or foreign program never stands where autostart or the next
// start would run it, and the old program stays whole when its download fails.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/error.hpp"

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

// The signer of a file as Windows verifies it; a slot so that tests without Windows can sign.
using SignerOfFn = std::function<Result<std::string>(const std::string& path)>;
extern SignerOfFn signerOf;

// Absent when the file carries a valid signature of agentPublisher.
Status verificaAssinatura(const std::string& path);

struct DownloadOutcome {
    std::string failedName;  // empty when all three arrived
    MaybeError error;
};

// Downloads the three programs in order, stopping at the first failure.
DownloadOutcome baixaBinarios();
// Stops leftover agent programs (which keep their files in use), then downloads.
DownloadOutcome pararEBaixar();

}  // namespace quelvar
