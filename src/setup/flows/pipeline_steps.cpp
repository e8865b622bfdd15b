// The start and the confirmation, as the flows tell them.
#include "setup/flows/pipeline_steps.hpp"

#include "interruption/interruption_point.hpp"
#include "platform/processes.hpp"
#include "setup/agent/start.hpp"
#include "setup/agent/verified_start.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/footprint/boot_start.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/footprint/placement.hpp"
#include "setup/footprint/registry.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {

// Read before the agent starts, so that waitForConnection can be given the host's state from
// before the start. No baseline is not a failure: the error is logged and the confirmation runs
// with an empty value.
std::optional<hostSnapshot> readBaseline(const std::string& hostID, const std::string& hostToken) {
    auto baseline = fetchHostInfo(hostID, hostToken);
    if (!baseline) {
        setupLogf("[conexao] baseline indisponivel (%v) — seguindo sem ele", baseline.error());
        return std::nullopt;
    }
    return *baseline;
}

bool streamAgentStart(OperationProgress& progress) {
    progress.step("Iniciando agente...");
    const auto step = [&progress](std::string_view text) { progress.step(text); };
    const Partida partida = agentesPelaTarefa() ? Partida::kPelaTarefa : Partida::kDireta;
    if (const Verification started = startAndVerify(step, partida); !started.ok) {
        progress.failed(started.reason, started.detail);
        return false;
    }
    progress.step("DONE: Agente iniciado e verificado");
    return true;
}

bool streamConnectionConfirmed(OperationProgress& progress, const std::string& hostID,
                               const std::string& hostToken,
                               const std::optional<hostSnapshot>& baseline) {
    progress.step("Confirmando conexao com a rede Quelvar...");
    if (const Verification confirmed = waitForConnection(hostID, hostToken, baseline);
        !confirmed.ok) {
        progress.failed(confirmed.reason, confirmed.detail);
        return false;
    }
    progress.step("DONE: Maquina conectada a rede Quelvar");
    return true;
}

void reportDownloadFailure(OperationProgress& progress, const DownloadOutcome& downloaded) {
    // Nothing was transferred: the connection is not to blame.
    if (downloaded.foldersFailed)
        return progress.failed("Nao consegui criar as pastas do Quelvar", *downloaded.error);
    if (downloaded.placementFailed) {
        return progress.failed(
            "Nao consegui substituir " + downloaded.failedName,
            sprintf("%s foi baixado e conferido, mas nao pode ser colocado no lugar (%v). Feche "
                    "os programas do Quelvar e tente novamente.",
                    downloaded.failedName, downloaded.error),
            downloaded.error->kind());
    }
    progress.failed(
        "Falha ao baixar " + downloaded.failedName,
        sprintf("o download de %s nao completou (%v). Verifique a conexao e tente novamente.",
                downloaded.failedName, downloaded.error),
        downloaded.error->kind());
}

void concluiInstalacaoNoDisco(OperationProgress& progress) {
    if (auto registered = registraUninstall(); !registered) {
        setupLogf("[uninstall] AVISO: nao registrei em Adicionar/Remover: %v", registered.error());
        progress.step("DONE: Aviso: nao foi possivel registrar em Adicionar/Remover Programas");
    }
    pontoDeInterrupcao("instalacao.adicionar-remover");
    // Every piece is in place. A record that stays would have the next run undo a working
    // install, so its failure is logged for whoever reads why. Only an install's own record ends
    // here (this run's, or one to be completed, which this run has completed): another run's
    // still under way, which may be all that tells how to put an earlier installation back, is
    // that run's to end.
    const auto pendente = operacaoPendente();
    const bool nosso =
        pendente && *pendente && (*pendente)->operacao == RegistroDeOperacao::kInstalacao &&
        ((*pendente)->sessao == sessaoAtual() || (*pendente)->instalacaoConcluindo());
    if (pendente && *pendente && !nosso) {
        setupLogf("[install] o registro da operacao de outra execucao (%s) fica como esta",
                  (*pendente)->operacao);
    } else if (pendente && *pendente) {
        // Cut off between its phase "concluindo" and its notes, an install is completed by a
        // later run: the agents' account goes on record before the install's record ends.
        if (auto noted = anotaContaDosAgentesQueFalta(); !noted)
            setupLogf("[install] AVISO: a conta dos agentes nao foi anotada: %v", noted.error());
        if (auto ended = encerraOperacao(); !ended)
            setupLogf("[install] AVISO: o registro da instalacao ficou: %v", ended.error());
    } else if (!pendente) {
        setupLogf("[install] AVISO: o registro da operacao nao pode ser lido: %v",
                  pendente.error());
    }
    pontoDeInterrupcao("instalacao.no-disco");
}

void reiniciaProgramas() {
    const Layout& settings = layout();
    const std::vector<std::string> programs = {settings.watchdog().path, settings.agent().path,
                                               settings.tray().path};
    if (const auto running = encerraOQueRodaDe(programs); !running.empty()) {
        setupLogf("[atualizacao] AVISO: %s continua em execucao (processo %d)",
                  programs[running.front().which], running.front().id);
    }
    // An installation for the machine runs them by its tasks, as LocalService, as at boot; its
    // tray only in a desktop user's session.
    const bool pelaTarefa = agentesPelaTarefa();
    for (const AgentProgram* program :
         {&settings.watchdog(), &settings.agent(), &settings.tray()}) {
        Status started;
        if (pelaTarefa && program != &settings.tray())
            started = iniciaPelaTarefa(*program);
        else if (!pelaTarefa || platform::desktopUserPresent())
            started = startHiddenConferido(program->path);
        if (!started) {
            setupLogf("[atualizacao] AVISO: %s nao foi iniciado: %v", program->path,
                      started.error());
        }
    }
}

ConcurrentOperationReport concurrentOperationReport(const SemTurno& why) {
    if (why.recuperacaoPendente) {
        return {"Uma operacao anterior ficou pela metade",
                "o que ela deixou nao pode ser resolvido agora (veja " + layout().setupLogPath +
                    "); nada foi alterado nesta maquina. Feche os programas do Quelvar e tente "
                    "novamente"};
    }
    if (!why.pastas.empty()) {
        return {"As pastas do Quelvar nao podem ser usadas",
                why.pastas + "; nada abaixo delas foi alterado nesta maquina"};
    }
    if (!why.ocupada) {
        return {"Nao consegui garantir uma operacao por vez",
                "a trava entre processos nao pode ser obtida (" + why.causa +
                    "); nada foi alterado nesta maquina"};
    }
    return {"Outra operacao em andamento",
            "ja existe uma instalacao, atualizacao ou remocao em andamento neste computador; "
            "aguarde o fim dela antes de tentar de novo"};
}

void refuseConcurrentOperation(OperationProgress& progress, const SemTurno& why) {
    const ConcurrentOperationReport report = concurrentOperationReport(why);
    progress.failed(report.reason, report.detail,
                    why.ocupada ? FailureClass::kBusy : FailureClass::kUnclassified);
}

}  // namespace quelvar
