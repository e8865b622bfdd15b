// The uninstall that Add/Remove Programs starts ("/uninstall"), guarded like the wizard's
// operations: one at a time on the machine, after what a cut-off run left has been healed.
#pragma once

namespace quelvar {

// The exit status when another operation of the program runs: the one Windows installers give
// for "another installation is in progress", which management tools know to retry later.
inline constexpr int kOutraOperacaoEmAndamento = 1618;

// Runs the command-line uninstall and returns the process's exit status: 0 when it ran, or
// kOutraOperacaoEmAndamento (after a message box that says so) when another operation holds the
// machine, in which case nothing was changed.
int desinstalaPelaLinhaDeComando();

}  // namespace quelvar
