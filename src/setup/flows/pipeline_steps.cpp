// The start, the confirmation and the end of the wizard, as the flows stream them.
#include "setup/flows/pipeline_steps.hpp"

#include <thread>

#include "setup/agent/start.hpp"
#include "setup/footprint/layout.hpp"
#include "setup/footprint/setup_log.hpp"
#include "setup/wizard/progress.hpp"

namespace quelvar {

std::optional<hostSnapshot> readBaseline(const std::string& hostID, const std::string& hostToken) {
    auto baseline = fetchHostInfo(hostID, hostToken);
    if (!baseline) {
        setupLogf("[conexao] baseline indisponivel (%v) — seguindo sem ele", baseline.error());
        return std::nullopt;
    }
    return *baseline;
}

bool streamAgentStart(http::ResponseWriter& w) {
    sseWrite(w, "Iniciando agente...");
    const auto step = [&w](std::string_view text) { sseWrite(w, text); };
    if (const Verification started = startAndVerify(step); !started.ok) {
        sendFailure(w, started.reason, started.detail);
        return false;
    }
    sseWrite(w, "DONE: Agente iniciado e verificado");
    return true;
}

bool streamConnectionConfirmed(http::ResponseWriter& w, const std::string& hostID,
                               const std::string& hostToken,
                               const std::optional<hostSnapshot>& baseline) {
    sseWrite(w, "Confirmando conexao com a rede Quelvar...");
    if (const Verification confirmed = waitForConnection(hostID, hostToken, baseline);
        !confirmed.ok) {
        sendFailure(w, confirmed.reason, confirmed.detail);
        return false;
    }
    sseWrite(w, "DONE: Maquina conectada a rede Quelvar");
    return true;
}

void refuseConcurrentOperation(http::ResponseWriter& w) {
    sendFailure(w, "Outra operacao em andamento",
                "ja existe uma instalacao, atualizacao ou remocao em andamento neste computador; "
                "aguarde o fim dela antes de tentar de novo");
}

void finishWizard(http::ResponseWriter& w, State& state, std::string_view marker) {
    sseWrite(w, marker);
    std::this_thread::sleep_for(layout().terminalPause);
    state.Done();
}

}  // namespace quelvar
