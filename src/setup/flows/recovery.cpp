// The placement roll-back, the undo of an install, the end of an uninstall and the sweep.
#include "setup/flows/recovery.hpp"

#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "setup/footprint/access_lists.hpp"
#include "setup/footprint/config.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"
#include "setup/removal/uninstall.hpp"

namespace quelvar {
namespace {

// Where a placed name belongs; empty for a name the layout does not know (the record is not
// trusted to name a destination).
std::string destinoDe(const std::string& nome) {
    const Layout& settings = layout();
    for (const AgentProgram& program : settings.agentPrograms) {
        if (program.image() == nome)
            return program.path;
    }
    const std::string& copy = settings.setupExe;
    if (nome == copy.substr(platform::parentDirectory(copy).size() + 1))
        return copy;
    return {};
}

bool tem(const std::vector<std::string>& entries, const std::string& name) {
    for (const std::string& entry : entries) {
        if (entry == name)
            return true;
    }
    return false;
}

Status move(const std::string& from, const std::string& to) {
    auto held = platform::HeldFile::open(from);
    if (!held)
        return fail(held.error());
    return held->moveTo(to);
}

// Puts back what a placement cut off between its renames had moved aside, for each name from the
// last to the first, as its own undo would have: a new program that stands in place goes to the
// staging folder, and what stood there before comes back with the program's list.
void desfazColocacao(const RegistroDeColocacao& registro, const std::string& pasta) {
    auto held = platform::HeldDirectory::open(pasta, platform::HeldDirectory::Purpose::forList);
    const auto identity =
        held ? held->identity() : Result<platform::FileIdentity>(fail(held.error()));
    if (!identity || textoDeIdentidade(*identity) != registro.identidade) {
        setupLogf("[recuperacao] %s nao e a pasta de preparo registrada: nada devolvido dela",
                  pasta);
        return;
    }
    const auto entries = held->entries();
    if (!entries) {
        setupLogf("[recuperacao] FALHOU ao ler %s: %v", pasta, entries.error());
        return;
    }
    for (auto nome = registro.nomes.rbegin(); nome != registro.nomes.rend(); ++nome) {
        const std::string destino = destinoDe(*nome);
        if (destino.empty())
            continue;
        const bool staged = tem(*entries, *nome);
        const bool refused = tem(*entries, "recusado-" + *nome);
        const bool aside = tem(*entries, "anterior-" + *nome);
        // Every new program was in the folder when the renames began: one that is neither there
        // nor given back stands in its place.
        if (!staged && !refused && platform::exists(destino)) {
            if (auto out = move(destino, platform::childPath(pasta, "recusado-" + *nome)); !out) {
                setupLogf("[recuperacao] FALHOU ao retirar %s: %v", destino, out.error());
                continue;
            }
        }
        if (aside) {
            auto previous =
                platform::HeldFile::open(platform::childPath(pasta, "anterior-" + *nome));
            Status back = previous ? previous->moveTo(destino) : Status(fail(previous.error()));
            if (!back) {
                setupLogf("[recuperacao] FALHOU ao devolver %s: %v", destino, back.error());
                continue;
            }
            (void)previous->applyAccess(access::kProgram);
            setupLogf("[recuperacao] %s devolvido", destino);
        }
    }
}

void recuperaColocacao() {
    const auto registro = colocacaoPendente();
    if (!registro)
        return;
    if (nomeDePreparo(registro->preparo)) {
        const std::string pasta = platform::childPath(layout().quelvarDir, registro->preparo);
        if (registro->fase == RegistroDeColocacao::kColocacao) {
            setupLogf(
                "[recuperacao] colocacao interrompida em %s: devolvendo os programas "
                "anteriores",
                pasta);
            desfazColocacao(*registro, pasta);
        }
    }
    // The folder itself goes with the sweep below, like any other staging folder.
    if (auto ended = encerraColocacao(); !ended)
        setupLogf("[recuperacao] AVISO: o registro da colocacao ficou: %v", ended.error());
}

// The undo of an install and the end of an uninstall both remove the data folder, and with it
// the setup log, which is what tells afterwards why a run was cut off: it is kept, and what
// this run says about it follows it.
void desinstalaMantendoOLog() {
    const std::string& logPath = layout().setupLogPath;
    const auto kept = platform::readFile(logPath);
    ExecutaUninstall();
    if (!kept || kept->empty())
        return;
    const auto written = platform::readFile(logPath);
    (void)platform::createDirectories(platform::parentDirectory(logPath));
    (void)platform::writeFileAtomically(logPath, *kept + (written ? *written : std::string()));
}

void recuperaOperacao() {
    const auto registro = operacaoPendente();
    if (!registro)
        return;
    if (registro->operacao == RegistroDeOperacao::kInstalacao) {
        // An install of this very run is still the wizard's: retry may yet finish it.
        if (registro->sessao == sessaoAtual())
            return;
        desinstalaMantendoOLog();
        setupLogf(
            "[recuperacao] instalacao interrompida (host_id=%s) desfeita; a proxima "
            "instalacao registra o host de novo",
            registro->hostID);
        return;
    }
    if (registro->operacao == RegistroDeOperacao::kDesinstalacao) {
        desinstalaMantendoOLog();
        setupLog("[recuperacao] desinstalacao interrompida concluida");
        return;
    }
    setupLogf("[recuperacao] registro de operacao desconhecido (%q): descartado",
              registro->operacao);
    (void)encerraOperacao();
}

// Staging folders left by a cut (or whose removal something held open), and configuration
// files that a cut left under their temporary name.
void varreSobras() {
    const auto sweep = [](const std::string& folder, auto isLeftover) {
        auto held =
            platform::HeldDirectory::open(folder, platform::HeldDirectory::Purpose::forList);
        if (!held)
            return;
        const auto entries = held->entries();
        held->close();
        if (!entries)
            return;
        for (const std::string& name : *entries) {
            if (!isLeftover(name))
                continue;
            const std::string path = platform::childPath(folder, name);
            if (platform::entryTypeAt(path) == platform::EntryType::directory) {
                for (const platform::TreeLeftover& left : platform::removeTree(path))
                    setupLogf("[recuperacao] ficou no lugar: %s (%v)", left.path, left.why);
            } else if (platform::entryTypeAt(path) == platform::EntryType::other) {
                (void)platform::removeFile(path);
            } else {
                continue;  // a link is never followed, nor is it ours
            }
            setupLogf("[recuperacao] sobra removida: %s", path);
        }
    };
    sweep(layout().quelvarDir, [](const std::string& name) { return nomeDePreparo(name); });
    const std::string config = configPath();
    const std::string prefix =
        config.substr(platform::parentDirectory(config).size() + 1) + ".tmp-";
    sweep(platform::parentDirectory(config),
          [&](const std::string& name) { return name.starts_with(prefix); });
}

}  // namespace

void recuperaInterrompidas() {
    // The placement first: the undo of an install or the end of an uninstall then finds every
    // program where it belongs.
    recuperaColocacao();
    recuperaOperacao();
    varreSobras();
}

}  // namespace quelvar
