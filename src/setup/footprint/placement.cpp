// Staging folders, held and protected programs, and placing a set all at once or undoing it.
#include "setup/footprint/placement.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include "base/text_format.hpp"
#include "interruption/interruption_point.hpp"
#include "platform/files.hpp"
#include "platform/machine_state.hpp"
#include "platform/system.hpp"
#include "setup/footprint/access_lists.hpp"
#include "setup/footprint/directories.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {
namespace {

std::mutex placementMu;

std::string randomName() {
    std::array<unsigned char, 8> bytes{};
    if (!platform::fillRandom(bytes))
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = ".preparo-";
    for (const unsigned char b : bytes) {
        name += kHex[b >> 4];
        name += kHex[b & 0xF];
    }
    return name;
}

}  // namespace

std::unique_lock<std::mutex> reservaColocacao() {
    return std::unique_lock(placementMu);
}

Result<AreaDePreparo> AreaDePreparo::abre() {
    const std::string& folder = layout().quelvarDir;
    auto install = seguraPastaNossa(folder, SeNaoForNossa::kPara);
    if (!install)
        return fail(wrapError("%s: %w", folder, install.error()));
    // A placement that could not be rolled back keeps its folder, which holds the only copy of a
    // program that stood in place: its record is never replaced, or the folder would be swept.
    const auto pendente = colocacaoPendente();
    if (!pendente)
        return fail(pendente.error());
    if (*pendente) {
        return fail(sprintf("a colocacao anterior em %s ainda nao foi desfeita (ver setup.log)",
                            platform::childPath(folder, (*pendente)->preparo)));
    }
    // A name nobody could have prepared: creation fails on anything that exists, and a fresh
    // random name is tried instead.
    MaybeError last;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::string name = randomName();
        if (name.empty())
            return fail("nao ha nome aleatorio para a area de preparo");
        // Named before it exists: a folder nobody knows of would be left forever by a cut, and
        // the sweep takes no folder its record does not name.
        if (auto known = anotaPreparo({.nome = name, .indice = {}}); !known)
            return fail(wrapError("registro das areas de preparo: %w", known.error()));
        if (auto noted = anotaColocacao({.sessao = sessaoAtual(),
                                         .processo = platform::currentRun(),
                                         .fase = RegistroDeColocacao::kPreparo,
                                         .preparo = name,
                                         .nomes = {}});
            !noted) {
            return fail(wrapError("registro da colocacao: %w", noted.error()));
        }
        auto created = install->makeChild(name, access::kAdminsOnlyFolder);
        if (created) {
            // Its index too, so that only this very folder is ever swept under its name. A cut
            // before this leaves the name alone, which no user could have known in time: it was
            // drawn at random and kept where only administrators read.
            if (const auto identity = created->identity())
                (void)anotaPreparo({.nome = name, .indice = std::to_string(identity->index)});
            return AreaDePreparo(std::move(*install), std::move(*created), name);
        }
        (void)esquecePreparo(name);
        last = created.error();
    }
    (void)encerraColocacao();
    return fail(*last);
}

AreaDePreparo::AreaDePreparo(AreaDePreparo&& other) noexcept
    : install_(std::move(other.install_)),
      held_(std::move(other.held_)),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      keep_(other.keep_) {
    other.path_.clear();
}

AreaDePreparo::~AreaDePreparo() {
    if (path_.empty())
        return;
    if (keep_) {
        setupLogf("[colocacao] %s fica para a proxima execucao devolver o que esta nela", path_);
        return;
    }
    // The record goes first: once the placement has ended (done or undone), a roll-back from a
    // folder half emptied would take out new programs with nothing to put back. What cannot be
    // removed now (a file still open elsewhere), or a cut during the removal, is swept by the
    // next run, which recognises the folder by its name.
    if (auto ended = encerraColocacao(); !ended) {
        // The folder stays with the record: the next run rolls the placement back from it, or,
        // when it had completed, only ends the record and sweeps the folder.
        setupLogf("[colocacao] AVISO: o registro da colocacao ficou: %v", ended.error());
        return;
    }
    pontoDeInterrupcao("colocacao.encerrada");
    // Let go first: held, the folder could not be deleted.
    held_.close();
    if (install_.removeEntry(name_).empty())
        (void)esquecePreparo(name_);
}

std::string AreaDePreparo::caminho(std::string_view name) const {
    return platform::childPath(path_, name);
}

Result<platform::HeldFile> protegePreparado(const AreaDePreparo& area, const std::string& nome) {
    // A rename that outlives a power cut must not point at data that did not: the bytes reach
    // the disk before the file can be placed. This also fails while anything still writes it.
    if (auto flushed = area.pastaSegura().flushFile(nome); !flushed)
        return fail(flushed.error());
    auto held = platform::HeldFile::open(area.caminho(nome));
    if (!held)
        return held;
    if (auto protectedFile = held->applyAccess(access::kProgram); !protectedFile)
        return fail(protectedFile.error());
    return held;
}

namespace {

// Rounds of ending what runs from the destinations: a program restarted by something other than
// the watchdog (which goes first) shows up in the next round.
constexpr int kRodadasDeEncerramento = 3;
constexpr auto kEsperaPeloFim = std::chrono::seconds(5);

std::optional<FalhaDeColocacao> emExecucao(const std::vector<Colocacao>& itens,
                                           const platform::RunningProgram& program,
                                           std::string_view situacao) {
    const Colocacao& item = itens[program.which];
    return FalhaDeColocacao{
        item.nome, Error(sprintf("%s %s (processo %d) e nao pode ser substituido", item.destino,
                                 situacao, program.id))};
}

// Nothing may run from a destination when the old files are moved aside.
std::optional<FalhaDeColocacao> liberaDestinos(const std::vector<Colocacao>& itens,
                                               SeEmExecucao seEmExecucao) {
    std::vector<std::string> destinos;
    for (const Colocacao& item : itens)
        destinos.push_back(item.destino);
    if (seEmExecucao == SeEmExecucao::Recusa) {
        const auto running = platform::processesRunningFrom(destinos);
        return running.empty() ? std::nullopt
                               : emExecucao(itens, running.front(), "esta em execucao");
    }
    const auto running = encerraOQueRodaDe(destinos);
    return running.empty() ? std::nullopt
                           : emExecucao(itens, running.front(), "continua em execucao");
}

}  // namespace

void reprotegeSeNosso(platform::HeldFile& devolvido, const ConfereArquivo& confere,
                      std::string_view etiqueta) {
    // The file is held without write sharing since before the check: what was proven is what
    // gets the list.
    Status nosso = confere ? confere(devolvido) : Status(fail("nada o prova nosso"));
    if (!nosso) {
        setupLogf("%s %s devolvido como estava, sem a protecao de programa: %v", etiqueta,
                  devolvido.path(), nosso.error());
        return;
    }
    if (auto protegido = devolvido.applyAccess(access::kProgram); !protegido) {
        setupLogf("%s AVISO: %s devolvido, mas sem a protecao de programa: %v", etiqueta,
                  devolvido.path(), protegido.error());
    }
}

std::vector<platform::RunningProgram> encerraOQueRodaDe(const std::vector<std::string>& destinos) {
    for (int rodada = 0;; ++rodada) {
        std::vector<platform::RunningProgram> running = platform::processesRunningFrom(destinos);
        if (running.empty() || rodada == kRodadasDeEncerramento)
            return running;
        // The watchdog first: left running meanwhile, it would start the agent again.
        std::stable_partition(running.begin(), running.end(),
                              [&](const platform::RunningProgram& program) {
                                  return destinos[program.which] == layout().watchdog().path;
                              });
        for (const platform::RunningProgram& program : running) {
            const std::string& destino = destinos[program.which];
            setupLogf("[colocacao] %s ainda em execucao (processo %d): encerrando", destino,
                      program.id);
            (void)platform::endProgram(program, destino, kEsperaPeloFim);
        }
        std::this_thread::sleep_for(layout().placementRoundPause);
    }
}

std::optional<FalhaDeColocacao> colocaJuntos(std::vector<Colocacao>& itens, AreaDePreparo& area,
                                             SeEmExecucao seEmExecucao) {
    if (auto busy = liberaDestinos(itens, seEmExecucao))
        return busy;
    if (itens.empty())
        return std::nullopt;
    // Named for the points where a test cuts a placement off: by the first program of the set.
    const auto ponto = [&](std::string_view onde) {
        pontoDeInterrupcao(sprintf("colocacao.%s.%s", itens.front().nome, onde));
    };
    RegistroDeColocacao registro{.sessao = sessaoAtual(),
                                 .processo = platform::currentRun(),
                                 .fase = RegistroDeColocacao::kColocacao,
                                 .preparo = area.nome(),
                                 .nomes = {}};
    for (const Colocacao& item : itens) {
        // Every destination is renamed into relative to the held install folder.
        if (platform::parentDirectory(item.destino) != area.instalacao().path()) {
            return FalhaDeColocacao{
                item.nome, Error(sprintf("%s nao esta na pasta de instalacao %s", item.destino,
                                         area.instalacao().path()))};
        }
        registro.nomes.push_back(item.nome);
    }
    const auto held =
        platform::HeldDirectory::open(area.pasta(), platform::HeldDirectory::Purpose::forList);
    const auto identity =
        held ? held->identity() : Result<platform::FileIdentity>(fail(held.error()));
    if (!identity)
        return FalhaDeColocacao{itens.front().nome,
                                wrapError("area de preparo: %w", identity.error())};
    registro.identidade = textoDeIdentidade(*identity);
    if (auto noted = anotaColocacao(registro); !noted) {
        return FalhaDeColocacao{itens.front().nome,
                                wrapError("registro da colocacao: %w", noted.error())};
    }
    ponto("anotada");
    // What stood in each place, held and moved aside, to come back if the set fails.
    std::vector<std::optional<platform::HeldFile>> anteriores(itens.size());
    std::size_t placed = 0;

    // Called with `placed` at the item that failed: the items before it are in place, and it
    // may have had what stood there moved aside already.
    const auto undo = [&] {
        for (std::size_t i = placed + 1; i-- > 0;) {
            if (i < placed)
                (void)itens[i].novo.moveTo(area.pastaSegura(), "recusado-" + itens[i].nome);
            if (anteriores[i]) {
                if (auto back = anteriores[i]->moveTo(area.instalacao(),
                                                      platform::leafName(itens[i].destino));
                    !back) {
                    setupLogf("[colocacao] FALHOU ao devolver %s: %v", itens[i].destino,
                              back.error());
                    area.guarda();
                    continue;
                }
                reprotegeSeNosso(*anteriores[i], itens[i].confereAnterior, "[colocacao]");
            }
        }
    };

    for (; placed < itens.size(); ++placed) {
        Colocacao& item = itens[placed];
        if (platform::exists(item.destino)) {
            auto previous = platform::HeldFile::open(item.destino);
            Status aside = previous ? previous->moveTo(area.pastaSegura(), "anterior-" + item.nome)
                                    : Status(fail(previous.error()));
            if (!aside) {
                undo();
                return FalhaDeColocacao{item.nome, aside.error()};
            }
            anteriores[placed] = std::move(*previous);
            if (placed == 0)
                ponto("anterior-afastado");
        }
        if (auto moved = item.novo.moveTo(area.instalacao(), platform::leafName(item.destino));
            !moved) {
            undo();
            return FalhaDeColocacao{item.nome, moved.error()};
        }
        if (placed == 0)
            ponto("primeiro-colocado");
    }
    ponto("completa");
    // Said before the record goes: a run that finds it still there (its removal failed, or was
    // cut) must not roll a whole new set back to the old one.
    registro.fase = RegistroDeColocacao::kConcluida;
    if (auto noted = anotaColocacao(registro); !noted)
        setupLogf("[colocacao] AVISO: a colocacao concluida nao foi anotada: %v", noted.error());
    return std::nullopt;
}

}  // namespace quelvar
