// Telling the person at the command line how the program is used.
#pragma once

#include <string>

namespace quelvar {

// "/?": the usage on the console of whoever started the program, or in a message box when it
// was started from Explorer. Exit status 0.
int mostraAjuda();

// A command line that asks for something new but incompletely ("/install" without its file):
// what is wrong and the usage, and nothing is done. Exit status kLinhaDeComandoInvalida.
int recusaLinhaDeComando(const std::string& problema);

}  // namespace quelvar
