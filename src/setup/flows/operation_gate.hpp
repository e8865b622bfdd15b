// One long operation at a time, on the whole machine. Install, retry start, update and uninstall
// all stop, replace and start the same programs and write the same files; two of them side by
// side (in one wizard, in a second wizard on the next port, or an uninstall from Add/Remove
// Programs while the wizard installs) would interleave those steps, and the exit that follows
// one's success would cut the other short.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/machine_state.hpp"
#include "setup/footprint/held_footprint.hpp"

namespace quelvar {

// The machine's one turn, and the installation's folders held and proven ours under it.
struct MachineTurn {
    platform::OperationLock lock;
    PegadaSegura pegada;
};

// Held for the whole operation; released when it goes out of scope, on the thread that took it.
struct OperationTurn {
    std::unique_lock<std::mutex> inProcess;
    MachineTurn machine;
};

// Why an operation got no turn. Busy: another operation runs, and the same request later will
// do (a management tool retries on 1618). Otherwise the lock cannot be had at all, which waiting
// does not mend: a failure of its own, with its cause; or the installation's folders cannot be
// held as this program's own (`pastas`), and nothing below them may be touched.
struct SemTurno {
    bool ocupada = false;
    std::string causa;   // when not busy
    std::string pastas;  // when the folders are the reason
    // When what a cut-off run left could not be settled: a change made over it could lose the
    // earlier installation (its programs, its configuration), so none is made.
    bool recuperacaoPendente = false;
};

// Takes the machine-wide lock without waiting and, holding it, the installation's folders
// (`uso` says what becomes of one not ours), and then heals what a cut-off run left (see
// flows/recovery.hpp). No turn (logged) when another process holds the lock, when it cannot be
// had at all, when the folders cannot be held, or, for an operation that changes the
// installation, when what a cut-off run left could not be settled: an operation never runs
// unguarded. An uninstall goes on over it, removing what it could not settle.
std::expected<MachineTurn, SemTurno> tomaTravaDaMaquina(UsoDaPegada uso = UsoDaPegada::kAlteracao);

class OperationGate {
  public:
    // The turn when no other operation runs, here or in another process, and `hasEnded` (asked
    // once this process's turn is had, so that an operation ending meanwhile is seen) says the
    // program has not ended; none otherwise (after the end, the program is about to exit and
    // must not start anything new). What a cut-off run left is healed before the turn is given.
    std::expected<OperationTurn, SemTurno> tryBegin(const std::function<bool()>& hasEnded,
                                                    UsoDaPegada uso = UsoDaPegada::kAlteracao);

  private:
    std::mutex running_;
};

}  // namespace quelvar
