// The explorer's states and how each one runs: its kind (a kill, a fault, a read fault, a power
// cut) and its call, the machine it starts from, the run that fails where there is one, and the
// next start with its checks, each in a process of its own.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "explorer/files.hpp"
#include "explorer/power_loss.hpp"
#include "explorer/scenarios.hpp"

namespace quelvar::explorer {

constexpr int kSetupFailed = 2;
constexpr unsigned kChildSeconds = 120;

struct Fault {
    int error;
    const char* name;
};
constexpr Fault kFaults[] = {
    {EACCES, "EACCES"}, {EBUSY, "EBUSY"}, {EIO, "EIO"}, {ENOSPC, "ENOSPC"}};
// An open refused: a sharing violation, an I/O error, access denied.
constexpr Fault kReadFaults[] = {{EBUSY, "EBUSY"}, {EIO, "EIO"}, {EACCES, "EACCES"}};

enum class Kind { sweep, cut, fault, readFault, power };

// The entry the next start runs as: the same mode again; a wizard's start and the action its
// page offers; the quiet command-line uninstall.
enum class Next { sameMode, page, uninstall };

inline const char* nextName(Next next) {
    return next == Next::page ? "+page" : next == Next::uninstall ? "+uninstall" : "";
}
inline const char* nextSaid(Next next) {
    return next == Next::page        ? ", the next start the page's offer"
           : next == Next::uninstall ? ", the next start an uninstall"
                                     : "";
}

inline const Fault& faultOf(Kind kind, std::uint64_t k) {
    return kind == Kind::readFault ? kReadFaults[(k - 1) % std::size(kReadFaults)]
                                   : kFaults[(k - 1) % std::size(kFaults)];
}

struct State {
    const Operation* op = nullptr;
    Kind kind = Kind::sweep;
    std::uint64_t k = 0;
    std::string dir;
    // The operation's sweep: its folder (the journal, the machines kept) and where its machine
    // stood.
    std::string sweep;
    // A power-loss cut (before call k, or after the whole run when k is 0): the prefixes its
    // states keep.
    std::vector<std::pair<std::size_t, DataKept>> variants;
    // A sweep of the run after a cut: the operation's sweep it starts from, and the call before
    // which that one is cut. The machine before the operation stays what the checks compare with.
    std::string after;
    std::uint64_t cutOfAfter = 0;
    // How the next start runs.
    Next next = Next::sameMode;
};

inline std::string sweepRoot(const std::string& sweep) {
    return sweep + "/root";
}

// The machine the sweep kept before call k (0: before the run; past the last call: after it).
inline std::string keptAt(const std::string& sweep, std::uint64_t k) {
    return sweep + "/at/" + std::to_string(k);
}
inline std::string keptAtEnd(const std::string& sweep) {
    return sweep + "/at/end";
}

// Kept after the states have run, for a look: their machines, and each power-loss state as built.
void keepStatesForALook(bool keep);

std::string kindName(Kind kind);

// Ends what a state's runs started (the agents, which linger a while on their own): every
// process running a file below `dir`.
void endWhatRunsFrom(const std::string& dir);

// The entry the next start of an operation's state number `n` runs as.
Next nextAt(const Operation& op, std::uint64_t n);

// The sweep (the operation counted and kept whole) or a run with one call failing.
[[noreturn]] void runOperation(const State& s);
// One state, from a process of its own: its machine put back or built, the failed run where
// there is one, then the next start.
[[noreturn]] void runState(const State& s, const std::string& newConfig);

// The journal's line of the state's call (or open), the root left out.
std::string callLine(const State& s);
// What the allow-list names: stable across runs.
std::string keyOf(const State& s, const std::string& call, const std::string& invariant);

// Runs the states (a sweep, or any other), `jobs` at a time; `configs` gives each operation the
// configuration its whole run leaves.
void runAll(std::vector<State>& states, int jobs,
            const std::map<std::string, std::string>& configs);

}  // namespace quelvar::explorer
