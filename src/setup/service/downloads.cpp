// Fetching each agent program into a staging folder, checking its signature, and placing the set.
#include "setup/service/downloads.hpp"

#include <algorithm>

#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "setup/agent/verified_start.hpp"
#include "setup/children/processes.hpp"
#include "setup/footprint/placed_programs.hpp"
#include "setup/footprint/placement.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {
namespace {

// A value inside a PowerShell single-quoted string: a quote is written twice, so no value can
// end the string early.
std::string singleQuoted(const std::string& value) {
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

std::vector<binarioRemoto> binariosDoAgente() {
    const Layout& settings = layout();
    std::vector<binarioRemoto> rows;
    for (const AgentProgram& program : settings.agentPrograms)
        rows.push_back({settings.apiBase + program.downloadPath, program.path, program.image()});
    return rows;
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
    auto child = spawnChild({.program = "powershell",
                             .args = {"-WindowStyle", "Hidden", "-NonInteractive", "-Command",
                                      powershellDownloadCommand(url, dest)}});
    if (!child)
        return fail(child.error());
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(layout().downloadLimit);
    auto ended = child->waitFor(limit);
    if (!ended)
        return fail(ended.error());
    if (!*ended) {
        child->terminate();
        (void)child->wait();
        return fail(
            sprintf("a transferencia passou de %s e foi interrompida", layout().downloadLimit));
    }
    if (!(*ended)->success)
        return fail((*ended)->text);
    return {};
}

namespace {

// One row: the transfer into the staging folder, then, through one handle that admits no
// writer, the protected list (before anything reads the file) and the signature check.
Result<platform::HeldFile> preparaBinario(const binarioRemoto& row, const AreaDePreparo& area) {
    const std::string staged = area.caminho(row.Nome);
    // A transfer that did not complete is the connection's or the service's to answer for,
    // unless what failed said otherwise.
    if (auto transferred = downloadExe(row.URL, staged); !transferred) {
        Error error = transferred.error();
        if (error.kind() == FailureClass::kUnclassified)
            error = std::move(error).classified(FailureClass::kUnreachable);
        return fail(std::move(error));
    }
    auto held = protegePreparado(area, row.Nome);
    if (!held)
        return held;
    if (auto signedBy = verificaAssinatura(*held); !signedBy)
        return fail(Error(signedBy.error()).classified(FailureClass::kBadSignature));
    return held;
}

DownloadOutcome falhou(const binarioRemoto& row, const Error& error) {
    setupLogf("[download] FALHOU %s (%s): %v", row.Nome, row.URL, error);
    return {.failedName = row.Nome, .error = error};
}

// The programs in their places, still held, noted by identity: what a repeated install keeps. Not
// noted, they are only downloaded again the next time.
void anotaColocados(const std::vector<Colocacao>& colocados) {
    std::vector<const platform::HeldFile*> files;
    for (const Colocacao& item : colocados)
        files.push_back(&item.novo);
    if (auto noted = anotaProgramasColocados(files); !noted)
        setupLogf("[download] AVISO: programas colocados sem registro: %v", noted.error());
}

// The rows given, downloaded, checked and placed together as baixaBinarios says.
DownloadOutcome baixaLinhas(const std::vector<binarioRemoto>& rows) {
    const auto reserved = reservaColocacao();
    auto area = AreaDePreparo::abre();
    if (!area)
        return {.failedName = {}, .error = area.error(), .foldersFailed = true};
    // Declared after the area: the held files are let go before the area is removed.
    std::vector<Colocacao> staged;
    for (const binarioRemoto& row : rows) {
        auto held = preparaBinario(row, *area);
        if (!held)
            return falhou(row, held.error());
        staged.push_back({.novo = std::move(*held),
                          .destino = row.Destino,
                          .nome = row.Nome,
                          .confereAnterior = verificaAssinatura});
    }
    if (const auto failed = colocaJuntos(staged, *area, SeEmExecucao::Encerra)) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const binarioRemoto& r) {
            return r.Nome == failed->nome;
        });
        // Checked and ready, a program that cannot take its place is kept out by one still
        // running from it or a file in the way: one more try later may find it gone.
        Error error = failed->error;
        if (error.kind() == FailureClass::kUnclassified)
            error = std::move(error).classified(FailureClass::kBusy);
        DownloadOutcome outcome = falhou(row != rows.end() ? *row : rows.front(), error);
        outcome.placementFailed = true;
        return outcome;
    }
    anotaColocados(staged);
    for (const binarioRemoto& row : rows)
        setupLogf("[download] OK %s", row.Nome);
    return {};
}

}  // namespace

DownloadOutcome baixaBinarios() {
    return baixaLinhas(binariosDoAgente());
}

DownloadOutcome reporBinarios(const std::vector<std::string>& nomes) {
    std::vector<binarioRemoto> rows = binariosDoAgente();
    std::erase_if(rows, [&](const binarioRemoto& row) {
        return std::find(nomes.begin(), nomes.end(), row.Nome) == nomes.end();
    });
    if (rows.empty())
        return {};
    return baixaLinhas(rows);
}

DownloadOutcome pararEBaixar() {
    setupLog("[install] parando residuos ANTES do download (reinstalacao trava o .exe)");
    killResiduals();
    return baixaBinarios();
}

DownloadOutcome atualizaBinarios() {
    const std::vector<binarioRemoto> rows = binariosDoAgente();
    // The installed agent is what an update updates. Without it the install folder is missing or
    // was never completed, and the update would leave programs without a configuration or
    // autostart values.
    if (!platform::exists(rows.front().Destino)) {
        return falhou(
            rows.front(),
            Error("nao ha instalacao nesta maquina: " + rows.front().Destino + " nao existe"));
    }
    return baixaBinarios();
}

}  // namespace quelvar
