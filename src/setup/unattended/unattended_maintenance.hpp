// The update and the repair without a person: "/update" and "/repair", for management tools that
// keep a fleet of installed hosts current or bring one back. No answer file: the machine already
// holds its host and its token. The same steps, lines, exit statuses and turn as the wizard's
// update and retry; the repair first puts back what the installation misses.
#pragma once

namespace quelvar {

// The wizard's update. kConcluido when all three programs were replaced and started again;
// kFalhou when there is no installation or the update failed (the previous programs run
// again); kOutraOperacaoEmAndamento when another operation holds the machine.
int atualizaSemAssistente();

// Puts back every agent program that is missing or fails the check, the autostart, the setup copy
// and the Add/Remove Programs entry, then the wizard's retry of the start. kConcluido when the
// agent runs and the service sees it online (or, with nobody logged on, when it is set to start at
// the next logon); kFalhou when there is no installation, a program could not be put back or the
// start failed; kOutraOperacaoEmAndamento as above.
int reparaSemAssistente();

}  // namespace quelvar
