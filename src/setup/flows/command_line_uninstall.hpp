// The uninstall that Add/Remove Programs starts ("/uninstall"), and the quiet one that management
// tools run ("/uninstall /quiet"), guarded like the wizard's operations: one at a time on the
// machine, after what a cut-off run left has been healed.
#pragma once

#include "setup/flows/exit_codes.hpp"
#include "setup/removal/uninstall.hpp"

namespace quelvar {

// Runs the command-line uninstall and returns the process's exit status: kOutraOperacaoEmAndamento
// when another operation holds the machine (nothing was changed; said in a message box, or on
// the console when quiet). Otherwise 0 with the message box, as Add/Remove Programs expects; and
// quietly, 0 when everything is gone, kFalhou when something stayed in place.
int desinstalaPelaLinhaDeComando(FimDaDesinstalacao fim);

}  // namespace quelvar
