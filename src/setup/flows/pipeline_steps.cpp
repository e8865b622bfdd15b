// The start, the confirmation and the end of the wizard, as the flows stream them.
#include "setup/flows/pipeline_steps.hpp"

#include <thread>

#include "interruption/interruption_point.hpp"
#include "setup/agent/start.hpp"
#include "setup/footprint/layout.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/footprint/registry.hpp"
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

void concluiInstalacaoNoDisco(http::ResponseWriter& w) {
    if (auto registered = registraUninstall(); !registered) {
        setupLogf("[uninstall] AVISO: nao registrei em Adicionar/Remover: %v", registered.error());
        sseWrite(w, "DONE: Aviso: nao foi possivel registrar em Adicionar/Remover Programas");
    }
    pontoDeInterrupcao("instalacao.adicionar-remover");
    // Every piece is in place. A record that stays would have the next run undo a working
    // install, so its failure is logged for whoever reads why.
    if (auto ended = encerraOperacao(); !ended)
        setupLogf("[install] AVISO: o registro da instalacao ficou: %v", ended.error());
    pontoDeInterrupcao("instalacao.no-disco");
}

ConcurrentOperationReport concurrentOperationReport() {
    return {"Outra operacao em andamento",
            "ja existe uma instalacao, atualizacao ou remocao em andamento neste computador; "
            "aguarde o fim dela antes de tentar de novo"};
}

void refuseConcurrentOperation(http::ResponseWriter& w) {
    const ConcurrentOperationReport report = concurrentOperationReport();
    sendFailure(w, report.reason, report.detail);
}

void finishWizard(http::ResponseWriter& w, State& state, std::string_view marker) {
    sseWrite(w, marker);
    std::this_thread::sleep_for(layout().terminalPause);
    state.Done();
}

}  // namespace quelvar
