// The placement roll-back, the undo of an install, the end of an uninstall and the sweep.
#include "setup/flows/recovery.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/text_format.hpp"
#include "platform/files.hpp"
#include "platform/machine_state.hpp"
#include "platform/placement.hpp"
#include "setup/agent/verified_start.hpp"
#include "setup/flows/pipeline_steps.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/footprint/autostart.hpp"
#include "setup/footprint/config.hpp"
#include "setup/footprint/directories.hpp"
#include "setup/footprint/image_options.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/footprint/placement.hpp"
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

// The agent programs are proven ours by their publisher's signature; an older setup copy has
// no such proof and goes back as it stood.
ConfereArquivo confereDe(const std::string& nome) {
    for (const AgentProgram& program : layout().agentPrograms) {
        if (program.image() == nome)
            return verificaAssinatura;
    }
    return {};
}

bool tem(const std::vector<std::string>& entries, const std::string& name) {
    for (const std::string& entry : entries) {
        if (entry == name)
            return true;
    }
    return false;
}

Status move(const std::string& from, const platform::HeldDirectory& into, const std::string& name) {
    auto held = platform::HeldFile::open(from);
    if (!held)
        return fail(held.error());
    return held->moveTo(into, name);
}

// Puts back what a placement cut off between its renames had moved aside, for each name from the
// last to the first, as its own undo would have: what runs from the destinations is ended first,
// a new program that stands in place goes to the staging folder, and what stood there before
// comes back with the program's list. False while any name is not settled: the folder then
// still holds a program that belongs in place, and it stays with its record.
bool desfazColocacao(const RegistroDeColocacao& registro, const std::string& pasta,
                     const platform::HeldDirectory& instalacao) {
    // Only what is known not to be the recorded folder lets the record go: a check that fails
    // (a sharing violation, an I/O error) proves nothing, and the folder may hold the only copy
    // of the programs that belong in place.
    const platform::EntryType standing = instalacao.entryType(registro.preparo);
    if (standing == platform::EntryType::missing) {
        setupLogf("[recuperacao] %s nao existe mais: nada a devolver dela", pasta);
        return true;
    }
    auto held = instalacao.openChild(registro.preparo, platform::HeldDirectory::Purpose::forList);
    const auto identity =
        held ? held->identity() : Result<platform::FileIdentity>(fail(held.error()));
    if (!identity && standing == platform::EntryType::directory) {
        setupLogf(
            "[recuperacao] FALHOU ao conferir %s: %v; a colocacao fica para a proxima execucao",
            pasta, identity.error());
        return false;
    }
    if (!identity || textoDeIdentidade(*identity) != registro.identidade) {
        setupLogf("[recuperacao] %s nao e a pasta de preparo registrada: nada devolvido dela",
                  pasta);
        return true;
    }
    const auto entries = held->entries();
    if (!entries) {
        setupLogf("[recuperacao] FALHOU ao ler %s: %v", pasta, entries.error());
        return false;
    }
    std::vector<std::string> destinos;
    for (const std::string& nome : registro.nomes) {
        if (const std::string destino = destinoDe(nome); !destino.empty())
            destinos.push_back(destino);
    }
    // A program running from its place keeps its file there: neither can move.
    if (const auto running = encerraOQueRodaDe(destinos); !running.empty()) {
        setupLogf(
            "[recuperacao] FALHOU: %s continua em execucao (processo %d); a colocacao "
            "fica para a proxima execucao",
            destinos[running.front().which], running.front().id);
        return false;
    }
    bool settled = true;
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
            if (auto out = move(destino, *held, "recusado-" + *nome); !out) {
                setupLogf("[recuperacao] FALHOU ao retirar %s: %v", destino, out.error());
                settled = false;
                continue;
            }
        }
        if (aside) {
            auto previous =
                platform::HeldFile::open(platform::childPath(pasta, "anterior-" + *nome));
            Status back = !previous ? Status(fail(previous.error()))
                          : platform::parentDirectory(destino) != instalacao.path()
                              ? Status(fail(destino + ": fora da pasta de instalacao"))
                              : previous->moveTo(instalacao, platform::leafName(destino));
            if (!back) {
                setupLogf("[recuperacao] FALHOU ao devolver %s: %v; fica em %s", destino,
                          back.error(), pasta);
                settled = false;
                continue;
            }
            reprotegeSeNosso(*previous, confereDe(*nome), "[recuperacao]");
            setupLogf("[recuperacao] %s devolvido", destino);
        }
    }
    return settled;
}

// A record that cannot be read is never taken for none: what it would have led to is left as it
// is, and said, for a later run (or a person) to settle.
bool recuperaColocacao(const PegadaSegura& pegada) {
    const auto pendente = colocacaoPendente();
    if (!pendente) {
        setupLogf("[recuperacao] FALHOU: %v; nada foi devolvido nem removido", pendente.error());
        return false;
    }
    if (!*pendente)
        return true;
    const RegistroDeColocacao& registro = **pendente;
    // Another process that still runs is in the middle of it (this process never is: recovery
    // runs before its operations begin).
    if (registro.processo != platform::currentRun() && platform::runStillAlive(registro.processo)) {
        setupLogf("[recuperacao] a colocacao do processo %d segue em andamento: nada tocado",
                  registro.processo.process);
        return false;
    }
    if (nomeDePreparo(registro.preparo)) {
        const std::string pasta = platform::childPath(layout().quelvarDir, registro.preparo);
        if (registro.fase == RegistroDeColocacao::kConcluida) {
            setupLogf("[recuperacao] a colocacao em %s tinha terminado: nada a devolver", pasta);
        } else if (registro.fase == RegistroDeColocacao::kColocacao) {
            setupLogf(
                "[recuperacao] colocacao interrompida em %s: devolvendo os programas "
                "anteriores",
                pasta);
            if (!pegada.instalacao) {
                setupLogf(
                    "[recuperacao] %s nao e a pasta de preparo registrada: nada devolvido "
                    "dela",
                    pasta);
            } else if (!desfazColocacao(registro, pasta, *pegada.instalacao)) {
                return false;
            }
        }
    }
    // The folder itself goes with the sweep below, like any other staging folder.
    if (auto ended = encerraColocacao(); !ended) {
        setupLogf("[recuperacao] AVISO: o registro da colocacao ficou: %v", ended.error());
        return false;
    }
    return true;
}

// The end of an uninstall removes the data folder, and with it the setup log, which is what tells
// afterwards why a run was cut off: it is kept, and what this run says about it follows it.
void desinstalaMantendoOLog(PegadaSegura& pegada) {
    const std::string logName = platform::leafName(layout().setupLogPath);
    // Users may write in the data folder: a log grown beyond any real one is not kept.
    constexpr std::size_t kLargestLogKept = 16u << 20;
    // Every line of the removal waits in memory meanwhile, and follows the log kept.
    const SetupLogEmEspera logEmEspera;
    const auto kept = pegada.dados ? pegada.dados->readFile(logName, kLargestLogKept)
                                   : Result<std::string>(fail(Error("sem pasta de dados")));
    ExecutaUninstall(pegada);
    if (!kept || kept->empty() || !pegada.dados)
        return;
    const auto written = pegada.dados->readFile(logName, kLargestLogKept);
    (void)pegada.dados->writeFile(logName, *kept + (written ? *written : std::string()));
}

// Said once a run: recovery runs again at the start of every operation.
void umaVez(bool& dito, const std::string& linha) {
    if (!std::exchange(dito, true))
        setupLog(linha);
}

// The programs stood, and stay: so does the installation they are, whose agents start where it
// started them, not where the re-install had begun to put them (for the machine over a user's
// logon, or the other way, or at another user's): the earlier installation comes back whole, its
// start place included, to go with its configuration and the account the agents run as, which
// the re-install had not changed yet. A record that names no place (an earlier release's) leaves
// the autostart as it stands. False when the place could not be put back: the record stays, and
// the next run tries again.
bool devolveInicioAnterior(const EstadoAnterior& antes) {
    if (antes.inicio.empty())
        return true;
    const auto back = devolveInicio({.como = antes.inicio, .usuarios = antes.usuariosDoInicio});
    if (!back) {
        setupLogf("[recuperacao] FALHOU ao devolver o inicio dos agentes: %v", back.error());
        return false;
    }
    if (*back) {
        setupLogf("[recuperacao] o inicio dos agentes voltou a ser o da instalacao anterior (%s%s)",
                  antes.inicio,
                  antes.inicio == kInicioNoLogon ? " de " + antes.usuariosDoInicio.back() : "");
    }
    return true;
}

// An install cut off before its pieces were in place: only what it added goes, and what it
// replaced comes back. Never a folder, so never a chunk store: the undo removes named files of
// its own (the agent programs, the configuration) and values, and nothing else.
bool desfazInstalacao(const RegistroDeOperacao& registro, const PegadaSegura& pegada) {
    if (registro.fase.empty()) {
        // Written by an earlier version, which did not note what stood before: nothing can be
        // told to be this install's own, so nothing is taken away.
        setupLogf(
            "[recuperacao] instalacao interrompida (host_id=%s) sem registro do que havia "
            "antes: nada foi retirado",
            registro.hostID);
        (void)encerraOperacao();
        return true;
    }
    const Layout& settings = layout();
    if (!registro.antes.programas) {
        // The programs in place are this install's, and so are the autostart values and the
        // image options that name them. What runs from them is ended first: a running program
        // keeps its file.
        std::vector<std::string> programas;
        for (const AgentProgram& program : settings.agentPrograms)
            programas.push_back(program.path);
        if (const auto running = encerraOQueRodaDe(programas); !running.empty()) {
            setupLogf(
                "[recuperacao] FALHOU: %s continua em execucao (processo %d); a "
                "instalacao interrompida fica para a proxima execucao",
                programas[running.front().which], running.front().id);
            return false;
        }
        // Through the install folder held as ours: a name there is never followed. Only what
        // this install added: a program that stood before it stays.
        for (const AgentProgram& program : settings.agentPrograms) {
            if (!pegada.instalacao)
                break;  // no install folder, so none of them
            const auto& estavam = registro.antes.programasQueEstavam;
            if (registro.antes.programasUmAUm &&
                std::find(estavam.begin(), estavam.end(), program.image()) != estavam.end())
                continue;
            if (auto removed = pegada.instalacao->removeFile(program.image()); !removed) {
                setupLogf("[recuperacao] FALHOU ao retirar %s: %v", program.path, removed.error());
                return false;
            }
        }
        apagaAutostart();
        apagaOpcoesDasImagens();
    } else if (!devolveInicioAnterior(registro.antes)) {
        return false;
    }
    if (!pegada.dados) {
        // The configuration is put back or taken away only through the data folder held as ours.
        setupLogf(
            "[recuperacao] FALHOU: %s nao esta em maos deste programa; a instalacao "
            "interrompida fica para a proxima execucao",
            layout().dataDir);
        return false;
    }
    if (registro.antes.configuracao) {
        const auto kept = configuracaoAnterior();
        if (!kept) {
            setupLogf("[recuperacao] FALHOU ao ler a configuracao anterior: %v", kept.error());
            return false;
        }
        if (!*kept) {
            setupLog("[recuperacao] AVISO: a configuracao anterior nao foi guardada; a atual fica");
        } else if (auto back = pegada.dados->writeFile(configName(), **kept, listaDaConfiguracao());
                   !back) {
            setupLogf("[recuperacao] FALHOU ao devolver %s: %v", configPath(), back.error());
            return false;
        }
    } else if (auto removed = pegada.dados->removeFile(configName()); !removed) {
        setupLogf("[recuperacao] FALHOU ao retirar %s: %v", configPath(), removed.error());
        return false;
    }
    // The removals are on the disk before the record that would make them again goes: after a
    // power cut, a configuration whose removal was lost with the record gone would be taken for
    // an installation, with no program beside it.
    for (const auto* folder : {&pegada.instalacao, &pegada.dados}) {
        if (!*folder)
            continue;
        if (auto flushed = (*folder)->flush(); !flushed)
            setupLogf("[recuperacao] AVISO: o que foi retirado pode nao estar no disco: %v",
                      flushed.error());
    }
    if (auto ended = encerraOperacao(); !ended) {
        setupLogf("[recuperacao] AVISO: o registro da instalacao ficou: %v", ended.error());
        return false;
    }
    setupLogf(
        "[recuperacao] instalacao interrompida (host_id=%s) desfeita: so o que ela "
        "acrescentou foi retirado%s",
        registro.hostID,
        registro.antes.configuracao ? "; a instalacao anterior ficou como era" : "");
    return true;
}

bool recuperaOperacao(PegadaSegura& pegada) {
    const auto pendente = operacaoPendente();
    if (!pendente) {
        setupLogf("[recuperacao] FALHOU: %v; nada foi desfeito nem concluido", pendente.error());
        return false;
    }
    if (!*pendente)
        return true;
    const RegistroDeOperacao& registro = **pendente;
    // An operation of this very run (a failed install whose wizard is still up: retry may yet
    // finish it), or of another run that still works at it, is that run's own.
    if (deUmaExecucaoViva(registro)) {
        static bool dito = false;
        if (registro.sessao != sessaoAtual()) {
            umaVez(dito, sprintf("[recuperacao] a operacao do processo %d segue em andamento: "
                                 "nada tocado",
                                 registro.processo.process));
        }
        return true;
    }
    if (registro.operacao == RegistroDeOperacao::kInstalacao) {
        if (registro.instalacaoConcluindo()) {
            static bool dito = false;
            umaVez(dito, sprintf("[recuperacao] instalacao a concluir (host_id=%s): programas, "
                                 "configuracao e autostart no lugar; uma nova tentativa de "
                                 "inicio a conclui",
                                 registro.hostID));
            return true;
        }
        // Not undone whole, it stops the operation: going on would end or overwrite the only
        // record of what the earlier installation was.
        return desfazInstalacao(registro, pegada);
    }
    if (registro.operacao == RegistroDeOperacao::kAtualizacao) {
        // It had stopped the agents; the programs in place are a whole set, old or new (the
        // placement's roll-back above saw to that), and run again as its restart would.
        reiniciaProgramas();
        if (auto ended = encerraAtualizacao(registro); !ended) {
            setupLogf("[recuperacao] AVISO: o registro da atualizacao ficou: %v", ended.error());
            return true;
        }
        setupLog("[recuperacao] atualizacao interrompida: os programas no lugar foram iniciados");
        return true;
    }
    if (registro.operacao == RegistroDeOperacao::kDesinstalacao) {
        // Someone asked for this removal: finishing it is what they asked.
        desinstalaMantendoOLog(pegada);
        setupLog("[recuperacao] desinstalacao interrompida concluida");
        return true;
    }
    setupLogf("[recuperacao] registro de operacao desconhecido (%q): fica como esta",
              registro.operacao);
    return false;
}

// Staging folders left by a cut (or whose removal something held open), and configuration
// files that a cut left under their temporary name. Users may add entries to both folders: each
// is held from its one listing to its last removal, and every entry is reached from it, never by
// a path (see HeldDirectory::removeEntriesWhere).
void varreSobras(const PegadaSegura& pegada) {
    using Entry = platform::HeldDirectory::EntrySeen;
    const auto sweep = [](const std::optional<platform::HeldDirectory>& held, auto isLeftover,
                          auto removed) {
        if (!held)
            return;
        const std::string& folder = held->path();
        // A link is never followed, nor is it ours: isLeftover sees what the folder shows.
        const auto left = held->removeEntriesWhere(isLeftover, [&](const std::string& name) {
            setupLogf("[recuperacao] sobra removida: %s", platform::childPath(folder, name));
            removed(name);
        });
        for (const platform::TreeLeftover& entry : left)
            setupLogf("[recuperacao] ficou no lugar: %s (%v)", entry.path, entry.why);
        removed(std::string());
    };
    // Only a staging folder this program's record names, and, once its index was noted, that
    // very folder: users may make folders in the install folder, under any name.
    auto conhecidos = preparosConhecidos();
    if (!conhecidos)
        setupLogf("[recuperacao] AVISO: %v; nenhuma area de preparo foi removida",
                  conhecidos.error());
    std::vector<std::string> vistos;
    sweep(
        pegada.instalacao,
        [&](const Entry& entry) {
            // The record is asked first: a user may make any number of folders of that shape,
            // and only the few it names are looked at any closer.
            if (!nomeDePreparo(entry.name) || !conhecidos)
                return false;  // nothing proves it ours (said above)
            vistos.push_back(entry.name);
            const auto known =
                std::find_if(conhecidos->begin(), conhecidos->end(),
                             [&](const PreparoConhecido& p) { return p.nome == entry.name; });
            const std::string shown = platform::childPath(layout().quelvarDir, entry.name);
            if (known == conhecidos->end()) {
                // Said once a run: recovery runs again at the start of every operation.
                static bool dito = false;
                umaVez(dito, sprintf("[recuperacao] %s tem o nome de uma area de preparo mas nao "
                                     "foi feita por este programa: fica como esta",
                                     shown));
                return false;
            }
            if (entry.type != platform::EntryType::directory)
                return false;
            if (!known->indice.empty() &&
                (!entry.index || std::to_string(*entry.index) != known->indice)) {
                setupLogf("[recuperacao] %s nao e a area de preparo registrada: fica como esta",
                          shown);
                return false;
            }
            return true;
        },
        [&](const std::string& name) {
            if (!name.empty()) {
                (void)esquecePreparo(name);
                return;
            }
            // Names whose folder is gone (removed by a run cut before it could say so).
            for (const PreparoConhecido& preparo :
                 conhecidos.value_or(std::vector<PreparoConhecido>{})) {
                if (std::find(vistos.begin(), vistos.end(), preparo.nome) == vistos.end())
                    (void)esquecePreparo(preparo.nome);
            }
        });
    const std::string prefix = configName() + ".tmp-";
    sweep(
        pegada.dados,
        [&](const Entry& entry) {
            return entry.name.starts_with(prefix) && entry.type == platform::EntryType::other;
        },
        [](const std::string&) {});
}

}  // namespace

bool recuperaInterrompidas(PegadaSegura& pegada) {
    // The folders first, whole again with what a cut move left aside (the staging folder of a cut
    // placement among it); then the placement: the undo of an install or the end of an uninstall
    // then finds every program where it belongs. Any of them not settled stops the rest: the
    // sweep would remove the folder that holds what must go back. So does a record that cannot
    // be read, whose leftovers may be what it would have led to.
    if (auto back = recuperaPastasPostasDeLado(); !back) {
        setupLogf("[recuperacao] FALHOU: %v; nada mais foi desfeito nem removido", back.error());
        return false;
    }
    if (!recuperaColocacao(pegada) || !recuperaOperacao(pegada))
        return false;
    varreSobras(pegada);
    return true;
}

}  // namespace quelvar
