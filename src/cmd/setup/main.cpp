// QuelvarSetup: installs, starts, updates and removes the Quelvar host agent, driven by the
// wizard page on the service's site through a local API on 127.0.0.1; with "/uninstall" (as
// Add/Remove Programs starts it) it removes the installation without a browser.
#include "platform/platform.hpp"
#include "setup/flows/command_line_uninstall.hpp"
#include "setup/removal/uninstall.hpp"
#include "setup/wizard/wizard.hpp"

int main(int argc, char** argv) {
    // Before anything else: from here on nobody can rename or replace the file this program runs
    // from, and the setup copy is made from the held file.
    quelvar::platform::holdOwnImage();
    quelvar::platform::hardenLibrarySearch();
    if (quelvar::ModoUninstall(quelvar::platform::commandLineArguments(argc, argv)))
        return quelvar::desinstalaPelaLinhaDeComando();
    return quelvar::runWizard();
}
