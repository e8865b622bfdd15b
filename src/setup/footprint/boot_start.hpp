// The start of an installation for the machine: its agent and watchdog run once per machine, as
// LocalService, started at boot by one boot task each and kept running with nobody logged on.
// Values in the machine's Run key would start a set of them at every user's logon, as that user:
// two users logged on would be two agents fighting over one port and one chunk store. The tray
// lives in each user's session, and stays in the machine's Run key for whoever logs on.
#pragma once

#include "platform/boot_task.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar {

// The boot task of `program` (the agent or the watchdog): named as the program is, no arguments.
platform::BootTask tarefaDeInicio(const AgentProgram& program);

// Registers the agent's and the watchdog's tasks, replacing ours; each failure, and each part a
// partial task engine could not take, is logged. False when either could not be registered.
bool registraTarefasDeInicio();

// Deletes both tasks; a missing one is no failure, and any other is logged.
void apagaTarefasDeInicio();

// Whether the installation in place starts its agents by the boot tasks: as its install noted,
// or, for one made before that was noted, when its tasks exist or the machine's Run key holds the
// agent's value (an install for the machine by the release before this one).
bool agentesPelaTarefa();

}  // namespace quelvar
