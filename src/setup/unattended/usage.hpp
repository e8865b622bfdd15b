// Telling the person at the command line how the program is used.
#pragma once

#include <optional>
#include <string>

namespace quelvar {

// "/?": the usage on the console of whoever started the program, or in a message box when it
// was started from Explorer. Exit status 0.
int mostraAjuda();

// A command line that asks for something new but incompletely ("/install" without its file), or
// that asks for silence and nothing else: what is wrong and the usage, and nothing is done.
// With `semPessoa` no message box is shown, only the console line (a tool waits on the exit
// code, and a box would hold it until somebody came). Exit status kLinhaDeComandoInvalida.
int recusaLinhaDeComando(const std::string& problema, bool semPessoa);

// The wizard asked for where nobody could complete it (the machine's own account, nobody logged
// on): refused at once as above, never left waiting for a page that cannot come. Empty when a
// person can use the wizard; the exit status otherwise.
std::optional<int> recusaAssistenteSemNinguem();

}  // namespace quelvar
