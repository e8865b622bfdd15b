// The usage and the refusal of an incomplete command line.
#include "setup/unattended/usage.hpp"

#include <string_view>

#include "platform/account.hpp"
#include "platform/console.hpp"
#include "platform/processes.hpp"
#include "setup/flows/command_line_uninstall.hpp"
#include "setup/layout/setup_log.hpp"
#include "setup/removal/uninstall.hpp"
#include "setup/unattended/command_line.hpp"

namespace quelvar {
namespace {

void writeLines(std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        platform::writeOutputLine(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

int mostraAjuda() {
    if (platform::connectParentOutput())
        writeLines(textoDeAjuda());
    else if (caixaDeMensagemAlcancaAlguem())
        platform::showMessageBox("Quelvar", textoDeAjuda(), false);
    return kConcluido;
}

int recusaLinhaDeComando(const std::string& problema, bool semPessoa) {
    setupLogf("[linha de comando] recusada: %s", problema);
    if (platform::connectParentOutput()) {
        platform::writeOutputLine("ERRO: " + problema);
        writeLines(textoDeAjuda());
    } else if (!semPessoa && caixaDeMensagemAlcancaAlguem()) {
        platform::showMessageBox("Quelvar", problema + "\n\n" + textoDeAjuda(), true);
    }
    return kLinhaDeComandoInvalida;
}

std::optional<int> recusaAssistenteSemNinguem() {
    const auto user = platform::processUserSid();
    // A logged-on user sees the page even when the machine's account runs this program: the
    // browser opens in that user's session.
    if (!user || *user != platform::kLocalSystemSid || platform::desktopUserPresent())
        return std::nullopt;
    return recusaLinhaDeComando(pedidoSemAssistente(), true);
}

}  // namespace quelvar
