// The one turn that long operations share, in this process and across processes.
#include "setup/flows/operation_gate.hpp"

#include "setup/flows/recovery.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {

std::expected<platform::OperationLock, SemTurno> tomaTravaDaMaquina() {
    auto taken = platform::OperationLock::tryTake();
    if (!taken) {
        setupLogf("[operacao] a trava entre processos nao pode ser obtida: %v", taken.error());
        return std::unexpected(SemTurno{.ocupada = false, .causa = taken.error().text()});
    }
    if (!*taken) {
        setupLog("[operacao] outra execucao do instalador tem uma operacao em andamento");
        return std::unexpected(SemTurno{.ocupada = true, .causa = {}});
    }
    // Recovery runs with the lock already held, so no other process can be in the middle of the
    // operation it is healing.
    recuperaInterrompidas();
    return std::move(**taken);
}

std::expected<OperationTurn, SemTurno> OperationGate::tryBegin(
    const std::function<bool()>& hasEnded) {
    // The mutex comes first and is not waited for; if the machine-wide lock is then refused,
    // returning releases it.
    std::unique_lock inProcess(running_, std::try_to_lock);
    if (!inProcess.owns_lock() || hasEnded())
        return std::unexpected(SemTurno{.ocupada = true, .causa = {}});
    auto machineWide = tomaTravaDaMaquina();
    if (!machineWide)
        return std::unexpected(machineWide.error());
    // Members are destroyed in reverse order: the machine-wide lock goes before the mutex, so the
    // next thread here does not meet our own lock.
    return OperationTurn{std::move(inProcess), std::move(*machineWide)};
}

}  // namespace quelvar
