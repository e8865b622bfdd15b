#pragma once

namespace quelvar {

// The browser-driven wizard: serves the local API, opens the wizard page and waits until an
// operation has finished the wizard. Returns the process's exit status.
int runWizard();

}  // namespace quelvar
