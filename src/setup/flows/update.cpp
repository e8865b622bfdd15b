// The update: stop, replace all three programs or none, start again.
#include "setup/flows/update.hpp"

#include <thread>

#include "base/text_format.hpp"
#include "setup/agent/verified_start.hpp"
#include "setup/children/processes.hpp"
#include "setup/flows/pipeline_steps.hpp"
#include "setup/footprint/autostart.hpp"
#include "setup/footprint/boot_start.hpp"
#include "setup/footprint/directories.hpp"
#include "setup/footprint/image_options.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/footprint/registry.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"
#include "setup/service/downloads.hpp"

namespace quelvar {
namespace {

void terminaAtualizacao(const RegistroDeOperacao& registro) {
    if (auto ended = encerraAtualizacao(registro); !ended)
        setupLogf("[atualizacao] AVISO: o registro da atualizacao ficou: %v", ended.error());
}

}  // namespace

void runUpdate(OperationProgress& progress) {
    const Layout& settings = layout();
    // Before the agents stop: cut off anywhere below, the next run starts them again from the
    // programs in place, which the placement keeps a whole set (the old ones or the new).
    RegistroDeOperacao registro = novaOperacao(RegistroDeOperacao::kAtualizacao);
    const auto pendente = operacaoPendente();
    if (!pendente) {
        return progress.failed("Nao consegui anotar a atualizacao",
                               sprintf("o registro da operacao em HKLM\\%s nao pode ser lido "
                                       "(%v); nada foi alterado nesta maquina",
                                       settings.machineStateKey, pendente.error()));
    }
    // Another operation's record under way (an install that has not got its pieces in place,
    // whose record alone can put the earlier installation back) is never overwritten.
    if (*pendente && !(*pendente)->instalacaoConcluindo()) {
        return progress.failed(
            "Outra operacao ficou pela metade",
            sprintf("a %s iniciada nesta maquina nao terminou; nada foi alterado. Termine-a (ou "
                    "instale novamente) antes de atualizar",
                    (*pendente)->operacao));
    }
    // An install whose start has not yet succeeded stays one to complete across the update: a
    // retry still gives it its setup copy and its Add/Remove Programs entry.
    if (*pendente && (*pendente)->instalacaoConcluindo()) {
        registro.hostID = (*pendente)->hostID;
        registro.fase = RegistroDeOperacao::kConcluindo;
    }
    if (auto noted = anotaOperacao(registro); !noted) {
        return progress.failed("Nao consegui anotar a atualizacao",
                               sprintf("o registro da operacao em HKLM\\%s nao foi gravado (%v); "
                                       "nada foi alterado nesta maquina",
                                       settings.machineStateKey, noted.error()));
    }
    progress.step("Parando processos...");
    stopAgentPrograms();
    std::this_thread::sleep_for(settings.updateKillPause);
    progress.step("DONE: Processos parados");
    progress.step("Baixando novas versoes...");
    if (const DownloadOutcome downloaded = atualizaBinarios(); downloaded.error) {
        // The previous programs stayed in place; stopped, the host would be offline until the
        // next logon, so they run again.
        reiniciaProgramas();
        terminaAtualizacao(registro);
        // Nothing was transferred: the connection is not to blame.
        if (downloaded.foldersFailed) {
            return progress.failed(
                "Nao consegui criar as pastas do Quelvar",
                sprintf("%v. Os binarios anteriores foram mantidos.", downloaded.error),
                downloaded.error->kind());
        }
        return progress.failed(
            "Falha ao baixar " + downloaded.failedName,
            sprintf(
                "a atualizacao de %s nao completou (%v). Os binarios anteriores foram mantidos.",
                downloaded.failedName, downloaded.error),
            downloaded.error->kind());
    }
    // A copy placed by an older setup may still be open to Users, and Add/Remove Programs runs
    // it elevated: it is replaced as the programs were, and a copy that could not be is never
    // left with an entry pointing at it. The entry is written again too, so that its version is
    // the programs' now in place (what management tools detect an upgrade by). An install still
    // to be completed gets its entry from the retry that completes it. The update itself has
    // succeeded by now, so either failing is a warning, as at the install.
    if (registro.fase == RegistroDeOperacao::kConcluindo) {
        if (auto copied = copiaSetupPara(settings.setupExe); !copied) {
            apagaEntradaUninstall();
            setupLogf(
                "[uninstall] AVISO: a copia do instalador em %s nao foi recolocada: %v; a "
                "entrada de Adicionar/Remover foi retirada",
                settings.setupExe, copied.error());
        }
    } else if (auto registered = registraUninstall(); !registered) {
        setupLogf(
            "[uninstall] AVISO: a copia do instalador e a entrada de Adicionar/Remover "
            "nao foram refeitas: %v",
            registered.error());
    }
    // An installation made before the image names carried their start options gets them here,
    // before the programs start again.
    escreveOpcoesDasImagens();
    // One for the machine made by the release before this one has its agents in the machine's
    // Run key: they move to the boot tasks, which this release's restart uses (written again for
    // one already there, so its tasks are this release's definition).
    if (agentesPelaTarefa())
        escreveAutostart(/*paraTodos=*/true);
    // An earlier release's chunk folders, open to every user, become the agents' account's.
    entregaPastasDeChunksDaInstalacao();
    progress.step("DONE: Binarios atualizados");
    progress.step("Reiniciando processos...");
    reiniciaProgramas();
    terminaAtualizacao(registro);
    progress.step("DONE: Processos reiniciados");
    progress.finished("COMPLETE_UPDATE");
}

}  // namespace quelvar
