// QuelvarSetup: installs, starts, updates and removes the Quelvar host agent, driven by the
// wizard page on the service's site through a local API on 127.0.0.1.
#include "platform/platform.hpp"
#include "setup/wizard.hpp"

int main(int argc, char** argv) {
    quelvar::platform::hardenLibrarySearch();
    const auto args = quelvar::platform::commandLineArguments(argc, argv);
    (void)args;  // the command-line uninstall reads them
    return quelvar::runWizard();
}
