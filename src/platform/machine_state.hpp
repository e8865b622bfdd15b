// What the runs of the program on one machine share: values only administrators write, the lock
// of the one operation at a time, and how a run tells whether another still runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace quelvar::platform {

// ---- machine-wide state ---------------------------------------------------------------------
//
// What one run of the program leaves for the next, and the one operation at a time that every
// process of it on the machine shares. Both live where only administrators can write or open
// them: a user who could change the record could steer what the next elevated run moves or
// deletes, and one who could hold the lock could stop every install.

// A text value `name` under `key` of the machine's own registry (HKEY_LOCAL_MACHINE, 64-bit
// view, on Windows: only administrators and SYSTEM write there). Absent when the key or the
// value is missing.
Result<std::optional<std::string>> readMachineValue(const std::string& key,
                                                    const std::string& name);

// Writes the value in one piece (a reader sees the old text or the new, never a mix), making
// the key when missing, and has it on disk before returning. The key is closed to everyone but
// administrators and SYSTEM, for reading too: a value may hold a secret.
Status writeMachineValue(const std::string& key, const std::string& name, std::string_view text);

// Writes `bytes` as a binary value (REG_BINARY on Windows) in one piece, making the key when
// missing, and has it on disk before returning. Unlike writeMachineValue it leaves the key's
// access list as the key above passes it on: for values the system reads on behalf of whoever
// runs something (an image name's start options), which must stay readable to every user.
Status writeMachineBytes(const std::string& key, const std::string& name, std::string_view bytes);

// Deletes the value, then the key when nothing is left in it, and has that on disk before
// returning. A missing value or key is success.
Status deleteMachineValue(const std::string& key, const std::string& name);

// Has what was written to a user's own registry (where the system's tools that this program
// starts write the autostart values) on disk before returning, so that a record written after it
// never counts on a value a power cut could still take away: this account's (HKEY_CURRENT_USER)
// when `sid` is empty, else the loaded registry of the account `sid`.
Status flushUserRegistry(const std::string& sid = {});

// Held by one process of this program at a time, machine-wide, across sessions; released when
// the object ends or the process dies. Only administrators can open the object behind it, so an
// ordinary user can neither hold it nor squat its name. Take and release it on one thread (on
// Windows the object is a mutex, which only its owning thread can release).
class OperationLock {
  public:
    // The lock when nobody holds it; absent (without waiting) when another process, or another
    // task of this one, holds it; an error when it cannot be made or opened at all. Within one
    // process a second take is absent whichever thread asks, the taking thread included.
    static Result<std::optional<OperationLock>> tryTake();

    OperationLock(OperationLock&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)),
          abandoned_(other.abandoned_),
          scope_(std::exchange(other.scope_, -1)) {}
    OperationLock& operator=(OperationLock&&) = delete;
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;
    ~OperationLock();

    // Whether the previous holder died holding it (its operation was cut off). Only Windows
    // tells, and only when the object outlived that holder, that is when another process had it
    // open at the time (one trying to take it): once its last holder is gone the object goes
    // too, and the next take finds a fresh one. What was cut off is told by the record a run
    // leaves, not by this.
    bool wasAbandoned() const { return abandoned_; }

  private:
    OperationLock(std::intptr_t handle, bool abandoned, std::intptr_t scope = -1)
        : handle_(handle), abandoned_(abandoned), scope_(scope) {}
    std::intptr_t handle_ = -1;
    bool abandoned_ = false;
    // What must stay open while the lock is held, besides the lock itself (on Windows, the
    // private namespace its name lives in).
    std::intptr_t scope_ = -1;
};

// A process as a later run can tell it: its id, and when it started (an id alone is given to
// another process once its own has ended). Records of work under way carry it, so that a run
// never heals what a live one is still doing.
struct RunIdentity {
    std::uint32_t process = 0;
    std::uint64_t started = 0;  // in the system's own unit; only compared, never shown

    bool operator==(const RunIdentity&) const = default;
};
RunIdentity currentRun();

// Whether the process `run` names still runs. True when that cannot be told (a process this
// program may not look into): a caller deciding whether it may touch another run's work must
// never guess that it ended.
bool runStillAlive(const RunIdentity& run);

}  // namespace quelvar::platform
