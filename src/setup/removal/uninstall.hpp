// Removing an installation: from the wizard, or from Add/Remove Programs with "/uninstall".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quelvar {

// Stops the agent programs, deletes the autostart values, both uninstall entries and the
// services, and removes the install and data directories. Never fails; reports each step.
void ExecutaUninstall(const std::function<void(std::string_view)>& passo = {});

// Whether the arguments after the program name hold an uninstall flag (any position).
bool ModoUninstall(const std::vector<std::string>& args);

// The command-line uninstall: the sequence with its steps in the setup log, the removal of the
// program's own file when it runs from the install directory, and a message box.
void ExecutaUninstallCLI();

// The command that deletes the program's file and the emptied install directory once the
// program has ended.
std::string selfRemovalCommand(const std::string& programPath);

// Whether a program path lies inside the install directory (a separator must follow the
// directory's name: C:\Quelvar2 is not inside C:\Quelvar).
bool isInsideInstallDir(const std::string& programPath);

// Closes the install directory to everyone but administrators and SYSTEM (a link in its place
// removed first), for the seconds before the self-removal deletes it.
Status fechaPastaDeInstalacao();

// When the program runs from the install directory: closes the directory (a failure is logged)
// and returns the program's path for agendaAutoRemocao; otherwise nothing.
std::optional<std::string> preparaAutoRemocao();

// Starts the delayed command that deletes the program's file and the emptied install directory;
// a failure to start it is logged.
void agendaAutoRemocao(const std::string& self);

}  // namespace quelvar
