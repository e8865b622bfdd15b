// The long operations behind the API: each opens its progress stream, takes the one turn that
// all of them share, and runs its flow. A refused operation changes nothing.
#include <string_view>

#include "setup/flows/install.hpp"
#include "setup/flows/pipeline_steps.hpp"
#include "setup/flows/retry_start.hpp"
#include "setup/flows/update.hpp"
#include "setup/removal/uninstall.hpp"
#include "setup/wizard/progress.hpp"
#include "setup/wizard/server.hpp"

namespace quelvar {

void Server::runExclusive(http::ResponseWriter& w, Operation operation, UsoDaPegada uso) {
    openProgressStream(w);
    StreamProgress progress(w, state);
    auto turn = operations.tryBegin([this] { return state.isDone(); }, uso);
    if (!turn)
        return refuseConcurrentOperation(progress, turn.error());
    operation(state, progress, turn->machine.pegada);
}

void Server::handleInstall(http::Request&, http::ResponseWriter& w) {
    runExclusive(w, [](State& wizardState, OperationProgress& progress, PegadaSegura& pegada) {
        runInstall(wizardState.snapshot(), progress, pegada);
    });
}

namespace {

// A configuration a user wrote or left is no installation's: nothing is updated or started on
// its word.
bool recusaConfiguracaoAlheia(const PegadaSegura& pegada, OperationProgress& progress) {
    if (pegada.configuracaoConfiavel)
        return false;
    progress.failed("A configuracao desta maquina nao e de uma instalacao",
                    "a configuracao nao foi escrita por este programa (" +
                        pegada.porQueNaoConfiavel + "); instale de novo");
    return true;
}

}  // namespace

void Server::handleRetryStart(http::Request&, http::ResponseWriter& w) {
    runExclusive(w, [](State&, OperationProgress& progress, PegadaSegura& pegada) {
        if (!recusaConfiguracaoAlheia(pegada, progress))
            runRetryStart(progress);
    });
}

void Server::handleUpdate(http::Request&, http::ResponseWriter& w) {
    runExclusive(w, [](State&, OperationProgress& progress, PegadaSegura& pegada) {
        if (!recusaConfiguracaoAlheia(pegada, progress))
            runUpdate(progress);
    });
}

void Server::handleUninstall(http::Request&, http::ResponseWriter& w) {
    runExclusive(
        w,
        [](State&, OperationProgress& progress, PegadaSegura& pegada) {
            ExecutaUninstall(pegada, [&progress](std::string_view text) { progress.step(text); });
            progress.finished("COMPLETE_UNINSTALL");
        },
        UsoDaPegada::kRemocao);
}

}  // namespace quelvar
