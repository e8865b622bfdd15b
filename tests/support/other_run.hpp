// Another run of the program holding the machine's one operation lock, from a thread of this
// test, until the object ends.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/machine_state.hpp"

namespace quelvar::test {

class OtherRunHoldingTheMachine {
  public:
    OtherRunHoldingTheMachine() {
        // The lock is taken and released on one thread, as a Windows mutex requires.
        thread_ = std::thread([this] {
            auto lock = platform::OperationLock::tryTake();
            std::unique_lock guard(mu_);
            held_ = lock && *lock;
            taken_ = true;
            changed_.notify_all();
            changed_.wait(guard, [this] { return done_; });
        });
        std::unique_lock guard(mu_);
        changed_.wait(guard, [this] { return taken_; });
        EXPECT_TRUE(held_) << "the lock could not be taken for the other run";
    }
    ~OtherRunHoldingTheMachine() {
        {
            const std::lock_guard guard(mu_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    OtherRunHoldingTheMachine(const OtherRunHoldingTheMachine&) = delete;
    OtherRunHoldingTheMachine& operator=(const OtherRunHoldingTheMachine&) = delete;

  private:
    std::mutex mu_;
    std::condition_variable changed_;
    bool taken_ = false;
    bool held_ = false;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace quelvar::test
