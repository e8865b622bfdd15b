// Privileges enabled for one thread alone, while one call needs them.
#pragma once

#include <windows.h>

#include <initializer_list>

namespace quelvar::platform::windows {

// Enables the named privileges (SE_..._NAME) for the calling thread, for the object's lifetime:
// the thread takes a copy of the process's token (ImpersonateSelf) and only that copy gets them,
// so no other thread (one opening files with backup semantics, say) holds them meanwhile. The
// thread goes back to the process's token when the object ends, on the thread that made it. A
// privilege the token lacks stays off, and the calls made meanwhile fail as they would have.
class ThreadPrivileges {
  public:
    explicit ThreadPrivileges(std::initializer_list<const wchar_t*> names);
    ~ThreadPrivileges();
    ThreadPrivileges(const ThreadPrivileges&) = delete;
    ThreadPrivileges& operator=(const ThreadPrivileges&) = delete;

    // Every one of them is enabled.
    bool enabled() const { return enabled_; }

  private:
    bool impersonating_ = false;
    bool enabled_ = false;
};

}  // namespace quelvar::platform::windows
