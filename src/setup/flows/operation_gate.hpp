// One long operation at a time. Install, retry start, update and uninstall all stop, replace
// and start the same programs and write the same files; two of them side by side would
// interleave those steps, and the exit that follows one's success would cut the other short.
#pragma once

#include <mutex>
#include <optional>

#include "setup/wizard/state.hpp"

namespace quelvar {

class OperationGate {
  public:
    // Held for the whole operation; released when it goes out of scope.
    using Turn = std::unique_lock<std::mutex>;

    // The turn when no other operation runs and the wizard has not ended; none otherwise (after
    // the end, the program is about to exit and must not start anything new).
    std::optional<Turn> tryBegin(const State& state);

  private:
    std::mutex running_;
};

}  // namespace quelvar
