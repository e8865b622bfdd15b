// The one turn that long operations share, in this process and across processes.
#include "setup/flows/operation_gate.hpp"

#include "setup/flows/recovery.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {

std::expected<MachineTurn, SemTurno> tomaTravaDaMaquina(UsoDaPegada uso) {
    auto taken = platform::OperationLock::tryTake();
    if (!taken) {
        setupLogf("[operacao] a trava entre processos nao pode ser obtida: %v", taken.error());
        return std::unexpected(SemTurno{.ocupada = false, .causa = taken.error().text()});
    }
    if (!*taken) {
        setupLog("[operacao] outra execucao do instalador tem uma operacao em andamento");
        return std::unexpected(SemTurno{.ocupada = true, .causa = {}});
    }
    // The folders are judged by, and made with, the lists of the installation's account.
    if (const auto conta = contaDaInstalacao(); conta) {
        usaContaNestaExecucao(*conta);
        if (*conta)
            setupLogf("[pastas] conta dos agentes: %s", (*conta)->sid());
    } else {
        // No account to give anything to: the folders are made for administrators alone, and an
        // install names one again.
        usaContaNestaExecucao(std::nullopt);
        setupLogf("[pastas] AVISO: a conta dos agentes nao pode ser lida: %v", conta.error());
    }
    auto pegada = seguraPegada(uso);
    if (!pegada) {
        setupLogf("[pastas] FALHOU: %v; nada abaixo delas foi tocado", pegada.error());
        return std::unexpected(SemTurno{.ocupada = false, .pastas = pegada.error().text()});
    }
    if (!recuperaInterrompidas(*pegada) && uso == UsoDaPegada::kAlteracao) {
        setupLog(
            "[operacao] FALHOU: o que uma execucao interrompida deixou nao foi resolvido; "
            "nada foi alterado");
        return std::unexpected(SemTurno{.ocupada = false, .recuperacaoPendente = true});
    }
    return MachineTurn{std::move(**taken), std::move(*pegada)};
}

std::expected<OperationTurn, SemTurno> OperationGate::tryBegin(
    const std::function<bool()>& hasEnded, UsoDaPegada uso) {
    std::unique_lock inProcess(running_, std::try_to_lock);
    if (!inProcess.owns_lock() || hasEnded())
        return std::unexpected(SemTurno{.ocupada = true, .causa = {}});
    auto machine = tomaTravaDaMaquina(uso);
    if (!machine)
        return std::unexpected(machine.error());
    return OperationTurn{std::move(inProcess), std::move(*machine)};
}

}  // namespace quelvar
