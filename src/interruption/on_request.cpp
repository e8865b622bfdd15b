// The test version: the chosen point ends the process where it stands, with no cleanup, as
// "End task" would. The choice is read at every point, so a test may change it between runs.
#include "interruption/interruption_point.hpp"

#include "platform/machine_state.hpp"
#include "platform/program.hpp"

namespace quelvar {

void pontoDeInterrupcao(std::string_view name) {
    const auto chosen = platform::readMachineValue(R"(SOFTWARE\Quelvar\Teste)", "Interromper");
    if (chosen && *chosen && **chosen == name)
        platform::exitNow(kInterruptedStatus);
}

}  // namespace quelvar
