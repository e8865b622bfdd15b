/*
 * Swaps two replaceable functions for lambdas that append to one shared list, so a test can check
 * which commands ran and in what order. One mutex guards the list and the kill count, so recording
 * and reading may happen on different threads.
 */
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "setup/children/processes.hpp"
#include "support/scoped_override.hpp"

namespace quelvar::test {

// Takes the place of runHidden (and killResiduals) while it lives: records each command as one
// line ("reg add ... /f") and answers with what `outcome` decides (success by default).
class CommandRecorder {
  public:
    using Outcome = std::function<Status(const std::string& line)>;

    explicit CommandRecorder(Outcome outcome = {}) : outcome_(std::move(outcome)) {
        runHidden = [this](const std::string& program,
                           const std::vector<std::string>& args) -> Status {
            std::string line = program;
            // No quoting: after "reg", the single argument "a b" and the two arguments "a", "b"
            // both record as "reg a b".
            for (const auto& a : args)
                line += " " + a;
            {
                std::lock_guard lock(mu_);
                lines_.push_back(line);
            }
            // Runs after the lock is released, so the outcome may itself call lines() or clear()
            // without deadlocking.
            return outcome_ ? outcome_(line) : Status();
        };
        killResiduals = [this] {
            std::lock_guard lock(mu_);
            lines_.push_back("killResiduals");
            ++kills_;
        };
    }
    // The lambdas capture this, so they would keep recording into the original, not a copy.
    CommandRecorder(const CommandRecorder&) = delete;
    CommandRecorder& operator=(const CommandRecorder&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    int kills() const {
        std::lock_guard lock(mu_);
        return kills_;
    }
    // Leaves kills_ as it is.
    void clear() {
        std::lock_guard lock(mu_);
        lines_.clear();
    }

  private:
    Outcome outcome_;
    // Both slots are initialised before the constructor body installs the lambdas.
    ScopedOverride<RunHiddenFn> runSlot_{runHidden};
    ScopedOverride<KillResidualsFn> killSlot_{killResiduals};
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
    int kills_ = 0;
};

}  // namespace quelvar::test
