// The start options of the agent programs' image names: the mitigations Windows applies at every
// start of a file of that name, whoever starts it (a logon's autostart, a user, the watchdog).
#pragma once

namespace quelvar {

// Writes the MitigationOptions value under each of the three image names' keys. The key is the
// name's, machine-wide: only our own value is written in it, and an unwritten one is logged, not
// fatal (the setup's own starts carry the same mitigations regardless).
void escreveOpcoesDasImagens();

// Deletes our MitigationOptions value from each image name's key, and the key only when nothing
// else is left in it (another tool's options for that name stay). Failures are logged.
void apagaOpcoesDasImagens();

}  // namespace quelvar
