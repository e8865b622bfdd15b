// QuelvarSetup: installs, starts, updates and removes the Quelvar host agent, driven by the
// wizard page on the service's site through a local API on 127.0.0.1. From the command line, for
// Add/Remove Programs and management tools: "/uninstall" (with "/quiet": no message box),
// "/install /answers <file>", "/update" and "/repair", each with "/log <file>"; "/?" tells how.
#include <cstdlib>
#include <exception>

#include "platform/console.hpp"
#include "platform/program.hpp"
#include "setup/flows/command_line_uninstall.hpp"
#include "setup/layout/setup_log.hpp"
#include "setup/unattended/command_line.hpp"
#include "setup/unattended/unattended_install.hpp"
#include "setup/unattended/unattended_maintenance.hpp"
#include "setup/unattended/usage.hpp"
#include "setup/wizard/wizard.hpp"

#ifdef _WIN32
// Linked statically, libstdc++'s default terminate handler would bring its name demangler (some
// 46 kB) only to print, on a console this windowless program does not have, the type of an
// exception nobody caught. Ending at once is what that handler does next anyway.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx
#endif

int main(int argc, char** argv) {
    using namespace quelvar;
    // Before anything else: from here on nobody can rename or replace the file this program runs
    // from, and the setup copy is made from the held file.
    platform::holdOwnImage();
    platform::hardenLibrarySearch();
    const LinhaDeComando pedido = leLinhaDeComando(platform::commandLineArguments(argc, argv));
    if (!pedido.arquivoDeLog.empty()) {
        if (Status copied = copiaLogPara(pedido.arquivoDeLog); !copied) {
            // The run goes on: the setup log has every line, and the tool still gets the code.
            if (platform::connectParentOutput())
                platform::writeOutputLine(
                    sprintf("AVISO: /log %s: %v", pedido.arquivoDeLog, copied.error()));
            setupLogf("[linha de comando] AVISO: /log %s: %v", pedido.arquivoDeLog, copied.error());
        }
    }
    switch (pedido.modo) {
        case Modo::kDesinstalacao:
            return desinstalaPelaLinhaDeComando(FimDaDesinstalacao::kCaixaDeMensagem);
        case Modo::kDesinstalacaoSilenciosa:
            return desinstalaPelaLinhaDeComando(FimDaDesinstalacao::kSilencioso);
        case Modo::kInstalacaoSemAssistente:
            return instalaSemAssistente(pedido.arquivoDeRespostas);
        case Modo::kAtualizacaoSemAssistente:
            return atualizaSemAssistente();
        case Modo::kReparoSemAssistente:
            return reparaSemAssistente();
        case Modo::kAjuda:
            return mostraAjuda();
        case Modo::kInvalido:
            return recusaLinhaDeComando(pedido.problema, pedido.semPessoa);
        case Modo::kAssistente:
            break;
    }
    if (const std::optional<int> refused = recusaAssistenteSemNinguem())
        return *refused;
    return runWizard();
}
