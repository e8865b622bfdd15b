// The kernel object behind the machine-wide operation lock, apart from taking it, so that tests
// can open it too (to keep it alive past a holder they kill) and make objects of other names.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.hpp"
#include "platform/windows/handles.hpp"

namespace quelvar::platform::windows {

// Who may open or make the lock's namespace and mutex: administrators and SYSTEM, nobody else.
// The owner is stated so that an object found under the name can be told from a squatter's.
inline constexpr const char* kLockObjectAccess = "O:BAG:SYD:P(A;;GA;;;BA)(A;;GA;;;SY)";

// The name the program's operation lock has.
inline constexpr const wchar_t* kOperationLockName = L"Operation";

// A private namespace's handle; closing it leaves the namespace to its other holders.
class NamespaceHandle {
  public:
    NamespaceHandle() = default;
    explicit NamespaceHandle(HANDLE handle) noexcept : handle_(handle) {}
    NamespaceHandle(NamespaceHandle&& other) noexcept : handle_(other.release()) {}
    NamespaceHandle& operator=(NamespaceHandle&& other) noexcept;
    NamespaceHandle(const NamespaceHandle&) = delete;
    NamespaceHandle& operator=(const NamespaceHandle&) = delete;
    ~NamespaceHandle() { reset(); }

    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    HANDLE release() noexcept;
    void reset() noexcept;

  private:
    HANDLE handle_ = nullptr;
};

// The lock's mutex, opened or made, not waited on. `scope` holds the namespace its name lives
// in, and must stay open as long as `mutex` is used: were the namespace's last handle closed,
// another process would make a new namespace and in it a second mutex of the same name.
struct LockObject {
    NamespaceHandle scope;  // none where the mutex has a Global\ name
    UniqueHandle mutex;
};

// Opens the mutex `name`, or makes it with kLockObjectAccess, in the program's private namespace:
// one bounded by the Administrators group and itself open to administrators and SYSTEM only, so
// nobody else can make, open or name anything in it. Where the system has no private namespaces
// (Wine), the mutex gets the name Global\QuelvarSetup.<name> instead; that name anybody can
// take first, so an object found there is used only when administrators or SYSTEM own it.
Result<LockObject> openLockObject(const std::wstring& name);

}  // namespace quelvar::platform::windows
