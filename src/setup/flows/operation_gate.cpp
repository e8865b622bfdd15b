// The one turn that long operations share.
#include "setup/flows/operation_gate.hpp"

namespace quelvar {

std::optional<OperationGate::Turn> OperationGate::tryBegin(const State& state) {
    Turn turn(running_, std::try_to_lock);
    if (!turn.owns_lock() || state.isDone())
        return std::nullopt;
    return turn;
}

}  // namespace quelvar
