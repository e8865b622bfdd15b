/*
 * Brings the agent programs onto the machine one after another: transfer to a temporary name,
 * check of the signer, then replacement of the destination. baixaBinarios drives this through two
 * replaceable slots, downloadExe and signerOf, and the first error ends the run. pararEBaixar is
 * the entry for a machine where old copies may still be running, since they have to stop before
 * their files can be replaced.
 */
#include "setup/downloads.hpp"

#include "platform/platform.hpp"
#include "setup/layout.hpp"
#include "setup/processes.hpp"
#include "setup/setup_log.hpp"

namespace quelvar {
namespace {

// A value inside a PowerShell single-quoted string: a quote is written twice, so no value can
// end the string early.
std::string singleQuoted(const std::string& value) {
    // For example, a'b becomes 'a''b', which PowerShell reads back as a'b.
    std::string out = "'";
    for (const char c : value) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

}  // namespace

DownloadExeFn downloadExe = downloadExeDefault;
SignerOfFn signerOf = platform::verifiedSigner;

std::vector<binarioRemoto> binariosDoAgente() {
    const Layout& settings = layout();
    return {{settings.apiBase + "/download/agent", settings.agentExe, "QuelvarAgent.exe"},
            {settings.apiBase + "/download/watchdog", settings.watchdogExe, "QuelvarWatchdog.exe"},
            {settings.apiBase + "/download/tray", settings.trayExe, "QuelvarTray.exe"}};
}

std::string powershellDownloadCommand(const std::string& url, const std::string& dest) {
    // Windows PowerShell 5.1 draws a progress bar that slows a download many times over, and
    // its .NET default may leave TLS 1.2 out; both are set before the transfer.
    return "$ProgressPreference = 'SilentlyContinue'; "
           "[Net.ServicePointManager]::SecurityProtocol = "
           "[Net.ServicePointManager]::SecurityProtocol -bor [Net.SecurityProtocolType]::Tls12; "
           "Invoke-WebRequest -Uri " +
           singleQuoted(url) + " -OutFile " + singleQuoted(dest);
}

Status downloadExeDefault(const std::string& url, const std::string& dest) {
    auto child =
        platform::spawnHidden({.program = "powershell",
                               .args = {"-WindowStyle", "Hidden", "-NonInteractive", "-Command",
                                        powershellDownloadCommand(url, dest)}});
    if (!child)
        return fail(child.error());
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(layout().downloadLimit);
    // Three results come back: an error when the wait itself failed, an empty value when the limit
    // passed with the child still running, and otherwise how the child ended.
    auto ended = child->waitFor(limit);
    if (!ended)
        return fail(ended.error());
    if (!*ended) {
        // Waiting after the kill lets the process really end, so that it no longer holds the
        // partial file open when baixaBinarios removes it.
        child->terminate();
        (void)child->wait();
        return fail(
            sprintf("a transferencia passou de %s e foi interrompida", layout().downloadLimit));
    }
    if (!(*ended)->success)
        return fail((*ended)->text);
    return {};
}

Status verificaAssinatura(const std::string& path) {
    const auto signer = signerOf(path);
    if (!signer)
        return fail(signer.error());
    // The publisher must match exactly, case included; a valid signature from anyone else is
    // refused with both names in the error.
    if (*signer != layout().agentPublisher) {
        return fail(
            sprintf("%s foi assinado por %q, nao por %q", path, *signer, layout().agentPublisher));
    }
    return {};
}

DownloadOutcome baixaBinarios() {
    for (const binarioRemoto& row : binariosDoAgente()) {
        // Two checks guard the destination: each later step runs only while outcome is still good,
        // so replaceFile sees a file that was fully transferred and signed by the expected
        // publisher, and outcome keeps the first error. Programs replaced before a failing one
        // keep their new file.
        const std::string arriving = row.Destino + ".download";
        Status outcome = downloadExe(row.URL, arriving);
        if (outcome)
            outcome = verificaAssinatura(arriving);
        if (outcome)
            outcome = platform::replaceFile(arriving, row.Destino);
        if (!outcome) {
            (void)platform::removeFile(arriving);  // partial, unsigned or foreign: never kept
            setupLogf("[download] FALHOU %s (%s): %v", row.Nome, row.URL, outcome.error());
            return {.failedName = row.Nome, .error = outcome.error()};
        }
        setupLogf("[download] OK %s", row.Nome);
    }
    return {};
}

DownloadOutcome pararEBaixar() {
    setupLog("[install] parando residuos ANTES do download (reinstalacao trava o .exe)");
    killResiduals();
    return baixaBinarios();
}

}  // namespace quelvar
