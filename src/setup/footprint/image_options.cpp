// The agent programs' mitigations under their image names, through the machine's registry.
#include "setup/footprint/image_options.hpp"

#include <string>

#include "platform/machine_state.hpp"
#include "platform/mitigations.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {
namespace {

// Writes and removes one registry value for each agent program, under a key made of the layout's
// image options key, a backslash and the program's image name. Both passes build the key with the
// same helper, so the removal looks exactly where the writing went. A failure for one program is
// logged and the loop goes on with the next.
constexpr const char* kValueName = "MitigationOptions";

std::string imageKey(const AgentProgram& program) {
    return layout().imageOptionsKey + "\\" + program.image();
}

}  // namespace

void escreveOpcoesDasImagens() {
    // Built once, before the loop, so that each program gets the same bytes.
    const std::string value = platform::mitigationOptionsValue(platform::kAgentProgramMitigations);
    for (const AgentProgram& program : layout().agentPrograms) {
        if (auto written = platform::writeMachineBytes(imageKey(program), kValueName, value);
            !written) {
            setupLogf("[install] AVISO: as mitigacoes de %s nao foram gravadas: %v",
                      program.image(), written.error());
        }
    }
}

void apagaOpcoesDasImagens() {
    for (const AgentProgram& program : layout().agentPrograms) {
        if (auto deleted = platform::deleteMachineValue(imageKey(program), kValueName); !deleted) {
            setupLogf("[uninstall] AVISO: as mitigacoes de %s ficaram: %v", program.image(),
                      deleted.error());
        }
    }
}

}  // namespace quelvar
