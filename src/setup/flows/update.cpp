// The update: stop, replace all three programs or none, start again.
#include "setup/flows/update.hpp"

#include <thread>

#include "base/text_format.hpp"
#include "setup/agent/processes.hpp"
#include "setup/agent/verified_start.hpp"
#include "setup/flows/pipeline_steps.hpp"
#include "setup/footprint/layout.hpp"
#include "setup/service/downloads.hpp"
#include "setup/wizard/progress.hpp"

namespace quelvar {

void runUpdate(State& state, http::ResponseWriter& w) {
    const Layout& settings = layout();
    sseWrite(w, "Parando processos...");
    stopAgentPrograms();
    std::this_thread::sleep_for(settings.updateKillPause);
    sseWrite(w, "DONE: Processos parados");
    sseWrite(w, "Baixando novas versoes...");
    if (const DownloadOutcome downloaded = baixaBinarios(); downloaded.error) {
        return sendFailure(
            w, "Falha ao baixar " + downloaded.failedName,
            sprintf(
                "a atualizacao de %s nao completou (%v). Os binarios anteriores foram mantidos.",
                downloaded.failedName, downloaded.error));
    }
    sseWrite(w, "DONE: Binarios atualizados");
    sseWrite(w, "Reiniciando processos...");
    (void)startHiddenConferido(settings.watchdog().path);
    (void)startHiddenConferido(settings.agent().path);
    (void)startHiddenConferido(settings.tray().path);
    sseWrite(w, "DONE: Processos reiniciados");
    finishWizard(w, state, "COMPLETE_UPDATE");
}

}  // namespace quelvar
