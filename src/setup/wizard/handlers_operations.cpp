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

void Server::runExclusive(http::ResponseWriter& w, Operation operation) {
    openProgressStream(w);
    const auto turn = operations.tryBegin(state);
    if (!turn)
        return refuseConcurrentOperation(w);
    operation(state, w);
}

void Server::handleInstall(http::Request&, http::ResponseWriter& w) {
    runExclusive(w, runInstall);
}

void Server::handleRetryStart(http::Request&, http::ResponseWriter& w) {
    runExclusive(w, runRetryStart);
}

void Server::handleUpdate(http::Request&, http::ResponseWriter& w) {
    runExclusive(w, runUpdate);
}

void Server::handleUninstall(http::Request&, http::ResponseWriter& w) {
    runExclusive(w, [](State& wizardState, http::ResponseWriter& stream) {
        ExecutaUninstall([&stream](std::string_view text) { sseWrite(stream, text); });
        finishWizard(stream, wizardState, "COMPLETE_UNINSTALL");
    });
}

}  // namespace quelvar
