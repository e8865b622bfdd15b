// What the command line asks of the program. The wizard unless something else is asked for:
// Add/Remove Programs' "/uninstall", a management tool's quiet uninstall or unattended install,
// or the usage.
#pragma once

#include <string>
#include <vector>

namespace quelvar {

enum class Modo {
    kAssistente,               // the browser wizard
    kDesinstalacao,            // "/uninstall": ends with a message box
    kDesinstalacaoSilenciosa,  // "/uninstall /quiet" or "/silent"
    kInstalacaoSemAssistente,  // "/install /answers <file>"
    kAjuda,                    // "/?"
    kInvalido,                 // "/install" without its answer file: nothing is done
};

struct LinhaDeComando {
    Modo modo = Modo::kAssistente;
    std::string arquivoDeRespostas;  // for kInstalacaoSemAssistente
    std::string problema;            // for kInvalido: what is wrong, for the person
};

// Reads the arguments after the program name. Switches are found in any position, compared
// without regard to letter case or surrounding blanks, and may begin with "/", "-" or "--"; the
// uninstall flags keep their own four forms. An uninstall flag wins over everything else (as
// Add/Remove Programs has always been obeyed); then the usage; then the install. Arguments
// that are none of these are ignored, as before.
LinhaDeComando leLinhaDeComando(const std::vector<std::string>& args);

// The usage, as "/?" prints it.
std::string textoDeAjuda();

}  // namespace quelvar
