// What the command line asks of the program. The wizard unless something else is asked for:
// Add/Remove Programs' "/uninstall", a management tool's quiet uninstall, unattended install,
// update or repair, or the usage. A command line that only asks for silence is refused rather
// than answered with a wizard nobody will see.
#pragma once

#include <string>
#include <vector>

namespace quelvar {

enum class Modo {
    kAssistente,                // the browser wizard
    kDesinstalacao,             // "/uninstall": ends with a message box
    kDesinstalacaoSilenciosa,   // "/uninstall /quiet" or "/silent"
    kInstalacaoSemAssistente,   // "/install /answers <file>"
    kAtualizacaoSemAssistente,  // "/update": the page's update, no answer file
    kReparoSemAssistente,       // "/repair": the page's retry of the start, no answer file
    kAjuda,                     // "/?"
    kInvalido,                  // nothing is done: see `problema`
};

struct LinhaDeComando {
    Modo modo = Modo::kAssistente;
    std::string arquivoDeRespostas;  // for kInstalacaoSemAssistente
    std::string arquivoDeLog;        // "/log <file>": this run's lines go there too
    std::string problema;            // for kInvalido: what is wrong, for the person
    // Nobody may be there to read a message box: the command line asked for silence or for a
    // run without the wizard. A refusal is then a line and an exit code only.
    bool semPessoa = false;
};

// Reads the arguments after the program name. Switches are found in any position, compared
// without regard to letter case or surrounding blanks, and may begin with "/", "-" or "--"; the
// uninstall flags keep their own four forms. An uninstall flag wins over everything else (as
// Add/Remove Programs has always been obeyed); then the usage; then the install. Arguments
// that are none of these are ignored, as before, unless they are the switches other installers
// take for silence ("/S", "/quiet", "/qn", ...): alone, those are refused, never a wizard.
LinhaDeComando leLinhaDeComando(const std::vector<std::string>& args);

// The refusal of a wizard that nobody could complete (the machine's own account, with nobody
// logged on): which command line to use instead.
std::string pedidoSemAssistente();

// The usage, as "/?" prints it.
std::string textoDeAjuda();

}  // namespace quelvar
