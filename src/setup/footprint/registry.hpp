// The Add/Remove Programs entry of an installation, written with the "reg" tool, and the setup
// copy it runs.
#pragma once

#include <string>

#include "base/error.hpp"

namespace quelvar {

// Copies the running program to setupExe and writes the Add/Remove Programs entry. Add/Remove
// Programs runs that copy elevated: when it cannot be placed or protected, the entry is taken out
// rather than left pointing at a copy that may be open to Users.
Status registraUninstall();

// Deletes the Add/Remove Programs entry, both the machine's and the older per-user one; their
// outcomes are not consulted.
void apagaEntradaUninstall();

// Copies the running program's file to `destino` (nothing when it already runs from there).
Status copiaSetupPara(const std::string& destino);

}  // namespace quelvar
