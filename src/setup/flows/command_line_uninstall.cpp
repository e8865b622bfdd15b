// The command-line uninstall behind the machine-wide lock.
#include "setup/flows/command_line_uninstall.hpp"

#include "platform/console.hpp"
#include "setup/flows/operation_gate.hpp"
#include "setup/flows/pipeline_steps.hpp"

namespace quelvar {

int desinstalaPelaLinhaDeComando(FimDaDesinstalacao fim) {
    const bool quiet = fim == FimDaDesinstalacao::kSilencioso;
    if (quiet)
        (void)platform::connectParentOutput();
    // Held until the program ends, message box included: the uninstall is not over while the
    // program's own copy waits for it to exit.
    auto turn = tomaTravaDaMaquina(UsoDaPegada::kRemocao);
    if (!turn) {
        const ConcurrentOperationReport report = concurrentOperationReport(turn.error());
        if (quiet) {
            platform::writeOutputLine("ERRO: " + report.reason);
            platform::writeOutputLine(report.detail);
        } else if (caixaDeMensagemAlcancaAlguem()) {
            platform::showMessageBox("Quelvar", report.reason + "\n\n" + report.detail, true);
        }
        return codigoDaFalha(turn.error().ocupada ? FailureClass::kBusy
                                                  : FailureClass::kUnclassified);
    }
    const bool whole = ExecutaUninstallCLI(turn->pegada, fim);
    return whole || !quiet ? kConcluido : kFalhou;
}

}  // namespace quelvar
