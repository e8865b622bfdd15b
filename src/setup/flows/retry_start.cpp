// The retry of the start: the installed configuration, then the install's last two steps.
#include "setup/flows/retry_start.hpp"

#include "base/text_format.hpp"
#include "platform/processes.hpp"
#include "setup/flows/pipeline_steps.hpp"
#include "setup/footprint/autostart.hpp"
#include "setup/footprint/boot_start.hpp"
#include "setup/footprint/config.hpp"
#include "setup/footprint/directories.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/layout/setup_log.hpp"
#include "setup/service/connection.hpp"

namespace quelvar {

void runRetryStart(OperationProgress& progress) {
    setupLog("[retry] nova tentativa pedida pelo wizard");
    const auto config = loadConfig();
    if (!config || config->HostID.empty()) {
        const MaybeError error = config ? MaybeError() : MaybeError(config.error());
        return progress.failed(
            "Instalacao nao encontrada nesta maquina",
            sprintf("nao foi possivel ler %s (%v) — refaca a instalacao do inicio", configPath(),
                    error));
    }
    const auto pending = operacaoPendente();
    const bool completes =
        pending && *pending && (*pending)->operacao == RegistroDeOperacao::kInstalacao &&
        ((*pending)->instalacaoConcluindo() || (*pending)->sessao == sessaoAtual());
    // An installation for the machine made by the release before this one has its agents in the
    // machine's Run key: the repair moves them to the boot tasks. For one already there, its tasks
    // are registered again: one deleted since comes back.
    entregaPastasDeChunksDaInstalacao();
    const bool pelaTarefa = agentesPelaTarefa();
    if (pelaTarefa) {
        if (const auto noted = inicioDosAgentes(); noted && *noted)
            (void)registraTarefasDeInicio();
        else
            escreveAutostart(/*paraTodos=*/true);
    }
    if (!pelaTarefa && !platform::desktopUserPresent()) {
        // An installation for a user's logon, at the sign-in screen: the agent never runs as
        // SYSTEM, and starts from autostart at the next logon.
        progress.step("DONE: Nenhum usuario conectado: o agente sera iniciado no proximo logon");
        if (completes)
            concluiInstalacaoNoDisco(progress);
        return progress.finished("COMPLETE");
    }
    const std::optional<hostSnapshot> baseline = readBaseline(config->HostID, config->HostToken);

    if (!streamAgentStart(progress))
        return;
    // After an install whose start failed, in this run or in one before it, this start is that
    // install's: its last pieces (the setup copy, the Add/Remove Programs entry) are put in
    // place now, and its record ends.
    if (completes)
        concluiInstalacaoNoDisco(progress);
    if (!streamConnectionConfirmed(progress, config->HostID, config->HostToken, baseline))
        return;
    setupLogf("[retry] CONCLUIDO com conexao confirmada (host_id=%s)", config->HostID);
    progress.finished("COMPLETE");
}

}  // namespace quelvar
