// The retry of the start: the installed configuration, then the install's last two steps; and the
// repair, which first puts back what is missing of the installation.
#include "setup/flows/retry_start.hpp"

#include "base/text_format.hpp"
#include "platform/processes.hpp"
#include "setup/children/processes.hpp"
#include "setup/flows/pipeline_steps.hpp"
#include "setup/flows/repeat_install.hpp"
#include "setup/footprint/autostart.hpp"
#include "setup/footprint/boot_start.hpp"
#include "setup/footprint/config.hpp"
#include "setup/footprint/directories.hpp"
#include "setup/footprint/image_options.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/footprint/registry.hpp"
#include "setup/layout/setup_log.hpp"
#include "setup/service/connection.hpp"
#include "setup/service/downloads.hpp"

namespace quelvar {
namespace {

// The installation's own start place written again: for the machine, the boot tasks and the
// tray's value; for a user's logon, that user's values, when this run would write them there.
// Another user at the desktop now would have them moved to that user, which a repair never does.
void repoeAutostart(bool pelaTarefa) {
    if (pelaTarefa)
        return escreveAutostart(/*paraTodos=*/true);
    const auto inicio = inicioAnotado();
    const std::string anotado =
        inicio && inicio->como == kInicioNoLogon && !inicio->usuarios.empty()
            ? inicio->usuarios.back()
            : std::string();
    if (!anotado.empty() && anotado != usuarioDoInicio()) {
        setupLogf("[reparo] o autostart fica no registro de %s, onde a instalacao o pos", anotado);
        return;
    }
    escreveAutostart();
}

// Puts back the agent programs when any is missing or fails the check (the three, downloaded and
// placed as the update places them; a whole installation fetches nothing), the start options,
// the autostart, and the setup copy with the entry. False when a program could not be put back: the
// failure is reported, and the programs that stood run again.
bool reparaInstalacao(OperationProgress& progress, const PegadaSegura& pegada, bool pelaTarefa,
                      bool completes) {
    progress.step("Conferindo binarios...");
    const std::vector<ProgramaARepor> faltam = programasParaRepor(pegada);
    if (faltam.empty()) {
        progress.step("DONE: Binarios conferidos");
    } else {
        for (const ProgramaARepor& falta : faltam)
            setupLogf("[reparo] a repor: %s", falta.porque);
        // The three as one set, as every placement puts them: one fetched alone would come in
        // the service's version now, beside two of the version installed.
        std::vector<std::string> nomes;
        for (const AgentProgram& program : layout().agentPrograms)
            nomes.push_back(program.image());
        progress.step("Baixando binarios...");
        // All three stop, not only those replaced: a watchdog left running would start the agent
        // again while its file is being put back.
        stopAgentPrograms();
        if (const DownloadOutcome downloaded = reporBinarios(nomes); downloaded.error) {
            reiniciaProgramas();
            reportDownloadFailure(progress, downloaded);
            return false;
        }
        progress.step("DONE: Binarios baixados");
    }
    escreveOpcoesDasImagens();
    repoeAutostart(pelaTarefa);
    // An install still to be completed gets its copy and entry when its record ends, after the
    // start, as the retry gives them.
    if (!completes) {
        if (auto registered = registraUninstall(); !registered) {
            setupLogf("[uninstall] AVISO: nao registrei em Adicionar/Remover: %v",
                      registered.error());
            progress.step("DONE: Aviso: nao foi possivel registrar em Adicionar/Remover Programas");
        }
    }
    return true;
}

void tentaInicio(OperationProgress& progress, const PegadaSegura* reparo) {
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
    entregaPastasDeChunksDaInstalacao();
    const bool pelaTarefa = agentesPelaTarefa();
    if (reparo) {
        if (!reparaInstalacao(progress, *reparo, pelaTarefa, completes))
            return;
    } else if (pelaTarefa) {
        // An installation for the machine made by the release before this one has its agents in
        // the machine's Run key: the retry moves them to the boot tasks. For one already there,
        // its tasks are registered again: one deleted since comes back.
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
    setupLogf("[%s] CONCLUIDO com conexao confirmada (host_id=%s)", reparo ? "reparo" : "retry",
              config->HostID);
    progress.finished("COMPLETE");
}

}  // namespace

void runRetryStart(OperationProgress& progress) {
    setupLog("[retry] nova tentativa pedida pelo wizard");
    tentaInicio(progress, nullptr);
}

void runRepair(OperationProgress& progress, const PegadaSegura& pegada) {
    setupLog("[reparo] conferindo a instalacao antes de iniciar o agente");
    tentaInicio(progress, &pegada);
}

}  // namespace quelvar
