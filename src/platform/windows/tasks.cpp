// Threads nobody waits for, started with the C runtime's own thread start (detached
// std::threads of the mingw runtime sometimes never run, or start without their argument, under
// load).
#include <process.h>
#include <windows.h>

#include <memory>

#include "platform/tasks.hpp"
#include "platform/windows/handles.hpp"

namespace quelvar::platform {
namespace {

unsigned __stdcall runTask(void* argument) {
    const std::unique_ptr<std::function<void()>> task(
        static_cast<std::function<void()>*>(argument));
    (*task)();
    return 0;
}

}  // namespace

Status runDetached(std::function<void()> task) {
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    const auto handle = _beginthreadex(nullptr, 0, runTask, owned.get(), 0, nullptr);
    if (handle == 0)
        return fail("start thread: " + std::to_string(errno));
    owned.release();  // the thread owns the task now
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return {};
}

}  // namespace quelvar::platform
