/*
 * Runs a task on a detached thread; the catch covers only the thread's start, not exceptions from
 * the task.
 */
#include <system_error>
#include <thread>

#include "platform/tasks.hpp"

namespace quelvar::platform {

Status runDetached(std::function<void()> task) {
    try {
        std::thread(std::move(task)).detach();
    } catch (const std::system_error& e) {
        return fail(std::string("start thread: ") + e.what());
    }
    return {};
}

}  // namespace quelvar::platform
