// The update and the repair from the command line.
#include "setup/unattended/unattended_maintenance.hpp"

#include <functional>
#include <string_view>

#include "base/text_format.hpp"
#include "platform/console.hpp"
#include "platform/system.hpp"
#include "setup/flows/command_line_uninstall.hpp"
#include "setup/flows/operation_gate.hpp"
#include "setup/flows/pipeline_steps.hpp"
#include "setup/flows/retry_start.hpp"
#include "setup/flows/update.hpp"
#include "setup/footprint/config.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"
#include "setup/unattended/console_progress.hpp"

namespace quelvar {
namespace {

int executa(std::string_view nome, std::string_view tag,
            const std::function<void(OperationProgress&, const PegadaSegura&)>& operacao) {
    (void)platform::connectParentOutput();
    setupLogf("──── QuelvarSetup %s — %s sem assistente (agente: %s · maquina: %s) ────",
              layout().setupVersion, nome, layout().agentVersion,
              platform::physicalHostName().value_or(""));
    ConsoleProgress progress(tag);
    // Held until the program ends, like every operation's turn; what a cut-off run left is
    // healed first.
    const auto turn = tomaTravaDaMaquina();
    if (!turn) {
        refuseConcurrentOperation(progress, turn.error());
        return progress.exitCode();
    }
    // Nothing to update or start where nothing was installed: said before anything is stopped.
    const auto config = loadConfig();
    if (!config || config->HostID.empty()) {
        const MaybeError error = config ? MaybeError() : MaybeError(config.error());
        progress.failed("Instalacao nao encontrada nesta maquina",
                        sprintf("nao foi possivel ler o host em %s (%v) — instale com /install "
                                "/answers <arquivo>",
                                configPath(), error));
        return progress.exitCode();
    }
    // A configuration a user wrote or left is no installation's: nothing is updated or started
    // on its word.
    if (!turn->pegada.configuracaoConfiavel) {
        progress.failed("A configuracao desta maquina nao e de uma instalacao",
                        sprintf("%s nao foi escrito por este programa (%s) — instale com /install "
                                "/answers <arquivo>",
                                configPath(), turn->pegada.porQueNaoConfiavel));
        return progress.exitCode();
    }
    operacao(progress, turn->pegada);
    return progress.exitCode();
}

}  // namespace

int atualizaSemAssistente() {
    return executa("atualizacao", "atualizacao",
                   [](OperationProgress& p, const PegadaSegura&) { runUpdate(p); });
}

int reparaSemAssistente() {
    return executa("reparo", "reparo",
                   [](OperationProgress& p, const PegadaSegura& pegada) { runRepair(p, pegada); });
}

}  // namespace quelvar
