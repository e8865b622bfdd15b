// The wizard's in-memory record, shared by the main task and every request task.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "setup/flows/operation_progress.hpp"

namespace quelvar {

class State {
  public:
    // What the wizard has gathered so far. Every access holds the lock, only while copying.
    using Fields = InstallChoices;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // A copy of the fields, taken under the lock.
    Fields snapshot() const;

    // Replaces fields under one holding of the lock.
    void setCredentials(std::string email, std::string password);
    void setMachineName(std::string name);
    void setMode(std::string mode);
    void setDriveConfigs(std::vector<DriveConfig> drives);

    // Fires the once-only done signal; later calls do nothing. Never blocks.
    void Done();
    // Blocks until Done has been called.
    void waitDone() const;
    bool isDone() const;

  private:
    mutable std::mutex mu;
    Fields fields_;

    mutable std::mutex doneMu_;
    mutable std::condition_variable doneChanged_;
    bool done_ = false;
};

}  // namespace quelvar
