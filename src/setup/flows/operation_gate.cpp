// The one turn that long operations share, in this process and across processes.
#include "setup/flows/operation_gate.hpp"

#include "setup/flows/recovery.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {

std::optional<platform::OperationLock> tomaTravaDaMaquina() {
    auto taken = platform::OperationLock::tryTake();
    if (!taken) {
        setupLogf("[operacao] a trava entre processos nao pode ser obtida: %v", taken.error());
        return std::nullopt;
    }
    if (!*taken) {
        setupLog("[operacao] outra execucao do instalador tem uma operacao em andamento");
        return std::nullopt;
    }
    recuperaInterrompidas();
    return std::move(*taken);
}

std::optional<OperationTurn> OperationGate::tryBegin(const std::function<bool()>& hasEnded) {
    std::unique_lock inProcess(running_, std::try_to_lock);
    if (!inProcess.owns_lock() || hasEnded())
        return std::nullopt;
    auto machineWide = tomaTravaDaMaquina();
    if (!machineWide)
        return std::nullopt;
    return OperationTurn{std::move(inProcess), std::move(*machineWide)};
}

}  // namespace quelvar
