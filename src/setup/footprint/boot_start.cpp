// The agent's and the watchdog's boot tasks.
#include "setup/footprint/boot_start.hpp"

#include <string>
#include <vector>

#include "platform/machine_state.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {
namespace {

std::vector<const AgentProgram*> programasDasTarefas() {
    return {&layout().agent(), &layout().watchdog()};
}

}  // namespace

platform::BootTask tarefaDeInicio(const AgentProgram& program) {
    return {.name = program.name, .program = program.path, .arguments = {}};
}

bool registraTarefasDeInicio() {
    bool all = true;
    for (const AgentProgram* program : programasDasTarefas()) {
        const auto registered = platform::registerBootTask(tarefaDeInicio(*program));
        if (!registered) {
            setupLogf("[autostart] AVISO: a tarefa de inicializacao %s nao foi registrada: %v",
                      program->name, registered.error());
            all = false;
            continue;
        }
        for (const std::string& part : *registered) {
            setupLogf(
                "[autostart] o motor de tarefas nao implementa %s: a tarefa %s foi "
                "registrada sem isso",
                part, program->name);
        }
        setupLogf("[autostart] tarefa de inicializacao %s registrada (%s, como LocalService)",
                  program->name, program->path);
    }
    return all;
}

void apagaTarefasDeInicio() {
    for (const AgentProgram* program : programasDasTarefas()) {
        if (auto deleted = platform::deleteBootTask(program->name); !deleted) {
            setupLogf("[autostart] AVISO: a tarefa de inicializacao %s ficou: %v", program->name,
                      deleted.error());
        }
    }
}

bool agentesPelaTarefa() {
    const auto noted = inicioDosAgentes();
    if (noted && *noted)
        return **noted == kInicioPelaTarefa;
    if (!noted)
        setupLogf("[autostart] AVISO: o inicio dos agentes anotado esta ilegivel: %v",
                  noted.error());
    // Not noted: an installation from before the note, or one whose note could not be written.
    const AgentProgram& agent = layout().agent();
    if (const auto task = platform::bootTaskExists(agent.name); task && *task)
        return true;
    const auto value = platform::readMachineValue(layout().runSubkey, agent.name);
    return value && value->has_value();
}

}  // namespace quelvar
