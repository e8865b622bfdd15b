// The wizard's record under its lock.
#include "setup/wizard/state.hpp"

namespace quelvar {

// Returns a copy, so an install started from it keeps its choices even if a setter runs meanwhile.
State::Fields State::snapshot() const {
    const std::lock_guard lock(mu);
    return fields_;
}

// Both fields change under one lock, so a snapshot never pairs a new email with an old password.
void State::setCredentials(std::string email, std::string password) {
    const std::lock_guard lock(mu);
    fields_.Email = std::move(email);
    fields_.Password = std::move(password);
}

void State::setMachineName(std::string name) {
    const std::lock_guard lock(mu);
    fields_.MachineName = std::move(name);
}

void State::setMode(std::string mode) {
    const std::lock_guard lock(mu);
    fields_.Mode = std::move(mode);
}

void State::setDriveConfigs(std::vector<DriveConfig> drives) {
    const std::lock_guard lock(mu);
    fields_.DriveConfigs = std::move(drives);
}

void State::Done() {
    {
        // The done signal has its own mutex, so waiting for the end never holds up access to the
        // fields.
        const std::lock_guard lock(doneMu_);
        if (done_)
            return;
        done_ = true;
    }
    doneChanged_.notify_all();
}

void State::waitDone() const {
    std::unique_lock lock(doneMu_);
    // The predicate makes a Done that came before the wait return at once.
    doneChanged_.wait(lock, [this] { return done_; });
}

bool State::isDone() const {
    const std::lock_guard lock(doneMu_);
    return done_;
}

}  // namespace quelvar
