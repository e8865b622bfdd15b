// The install without a person: "/install /answers <file>", for management tools and scripts
// that deploy the host on many machines. The same pipeline as the wizard's, step for step, with
// its answers from a file instead of the page; no port is bound and no browser opens.
#pragma once

#include <string>

namespace quelvar {

// Runs it and returns the process's exit status: kConcluido when the host is installed (and,
// when someone is logged on, seen online by the service), kFalhou when it failed or the answer
// file was refused (nothing changed then), kOutraOperacaoEmAndamento when another operation of
// the program holds the machine (nothing changed).
int instalaSemAssistente(const std::string& answersPath);

}  // namespace quelvar
