// The start and the confirmation, as the flows tell them.
#include "setup/flows/pipeline_steps.hpp"

#include "interruption/interruption_point.hpp"
#include "setup/agent/start.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/footprint/registry.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {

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
    if (const Verification started = startAndVerify(step); !started.ok) {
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

void concluiInstalacaoNoDisco(OperationProgress& progress) {
    if (auto registered = registraUninstall(); !registered) {
        setupLogf("[uninstall] AVISO: nao registrei em Adicionar/Remover: %v", registered.error());
        progress.step("DONE: Aviso: nao foi possivel registrar em Adicionar/Remover Programas");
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

void refuseConcurrentOperation(OperationProgress& progress) {
    const ConcurrentOperationReport report = concurrentOperationReport();
    progress.failed(report.reason, report.detail);
}

}  // namespace quelvar
