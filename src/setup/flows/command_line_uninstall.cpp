// The command-line uninstall behind the machine-wide lock.
#include "setup/flows/command_line_uninstall.hpp"

#include "platform/platform.hpp"
#include "setup/flows/operation_gate.hpp"
#include "setup/flows/pipeline_steps.hpp"
#include "setup/removal/uninstall.hpp"

namespace quelvar {

int desinstalaPelaLinhaDeComando() {
    // Held until the program ends, message box included: the uninstall is not over while the
    // program's own copy waits for it to exit.
    const auto turn = tomaTravaDaMaquina();
    if (!turn) {
        const ConcurrentOperationReport report = concurrentOperationReport();
        platform::showMessageBox("Quelvar", report.reason + "\n\n" + report.detail, true);
        return kOutraOperacaoEmAndamento;
    }
    ExecutaUninstallCLI();
    return 0;
}

}  // namespace quelvar
