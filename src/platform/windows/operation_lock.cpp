// The machine-wide operation lock: a mutex that only administrators can open or make.
//
// Why a private namespace: a name in Global\ is open to everyone. An ordinary user could make the
// mutex first, with a list that lets them hold it (no install could ever run) or denies us (the
// same). A private namespace is bounded by a group: making one with the Administrators group in
// its boundary takes a token in which that group is enabled, that is an elevated administrator
// or SYSTEM, and opening it takes the access its own list grants, administrators and SYSTEM
// only. A mutex named inside it can only have been made by them.
//
// Wine has no private namespaces (CreateBoundaryDescriptorW returns nothing without setting an
// error, AddSIDToBoundaryDescriptor aborts the process). There, and only where the boundary
// cannot be made with no error given, the mutex takes a Global\ name with the same list, and one
// found under that name is refused unless administrators or SYSTEM own it: a squatter could still
// hold the name and so keep the program from running, but never hand it an object of theirs.
// On Windows the boundary fails without an error only when the process is out of memory, so the
// weaker name is not something a user can steer the program into.
//
// A Windows mutex belongs to a thread and is recursive for it: a second wait on the owning thread
// succeeds. The flag below makes a second take anywhere in the process absent instead, as a
// second process finds it.
#include "platform/windows/operation_lock.hpp"

#include <aclapi.h>

#include <atomic>
#include <optional>
#include <utility>

#include "platform/machine_state.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {
namespace windows {

NamespaceHandle& NamespaceHandle::operator=(NamespaceHandle&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.release();
    }
    return *this;
}

HANDLE NamespaceHandle::release() noexcept {
    return std::exchange(handle_, nullptr);
}

void NamespaceHandle::reset() noexcept {
    if (handle_ != nullptr)
        ClosePrivateNamespace(std::exchange(handle_, nullptr), 0);
}

namespace {

constexpr const wchar_t* kNamespace = L"QuelvarSetup";

// What the mutex is opened for: waiting on it, releasing it, reading its owner.
constexpr DWORD kMutexAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL;

class BoundaryDescriptor {
  public:
    explicit BoundaryDescriptor(HANDLE handle) : handle_(handle) {}
    BoundaryDescriptor(const BoundaryDescriptor&) = delete;
    BoundaryDescriptor& operator=(const BoundaryDescriptor&) = delete;
    ~BoundaryDescriptor() {
        if (handle_ != nullptr)
            DeleteBoundaryDescriptor(handle_);
    }
    HANDLE& get() { return handle_; }

  private:
    HANDLE handle_;
};

Status adminsOwn(HANDLE object, const std::string& what) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD status = GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                         &owner, nullptr, nullptr, nullptr, &raw);
    const LocalPtr<void> descriptor(raw);
    if (status != ERROR_SUCCESS)
        return fail(systemError("read the owner of " + what, status));
    if (owner == nullptr || !(IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                              IsWellKnownSid(owner, WinLocalSystemSid))) {
        return fail(what + " belongs to someone other than the administrators");
    }
    return {};
}

Result<UniqueHandle> openMutex(SECURITY_ATTRIBUTES& attributes, const std::wstring& fullName) {
    const std::string what = "the lock " + toUtf8(fullName);
    UniqueHandle mutex(CreateMutexExW(&attributes, fullName.c_str(), 0, kMutexAccess));
    if (!mutex)
        return fail(lastError("open " + what));
    if (auto owned = adminsOwn(mutex.get(), what); !owned)
        return fail(owned.error());
    return mutex;
}

// The program's private namespace, made or opened. Absent where the system has none.
Result<std::optional<NamespaceHandle>> openNamespace(SECURITY_ATTRIBUTES& attributes) {
    SetLastError(ERROR_SUCCESS);
    BoundaryDescriptor boundary(CreateBoundaryDescriptorW(kNamespace, 0));
    if (boundary.get() == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_SUCCESS || error == ERROR_CALL_NOT_IMPLEMENTED)
            return std::optional<NamespaceHandle>();
        return fail(systemError("make the lock's boundary", error));
    }
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size) ||
        !AddSIDToBoundaryDescriptor(&boundary.get(), admins)) {
        return fail(lastError("make the lock's boundary"));
    }
    // Made by the first process, opened by the others; one that closes its last handle between
    // our two calls makes the open fail, and the make is tried again.
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 5; ++attempt) {
        NamespaceHandle made(CreatePrivateNamespaceW(&attributes, boundary.get(), kNamespace));
        if (made)
            return std::optional<NamespaceHandle>(std::move(made));
        error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS)
            break;
        NamespaceHandle opened(OpenPrivateNamespaceW(boundary.get(), kNamespace));
        if (opened)
            return std::optional<NamespaceHandle>(std::move(opened));
        error = GetLastError();
    }
    return fail(systemError("open the lock's namespace", error));
}

}  // namespace

Result<LockObject> openLockObject(const std::wstring& name) {
    auto descriptor = securityDescriptorFrom(kLockObjectAccess);
    if (!descriptor)
        return fail(descriptor.error());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor->get(), FALSE};
    auto scope = openNamespace(attributes);
    if (!scope)
        return fail(scope.error());
    LockObject object;
    std::wstring fullName;
    if (*scope) {
        object.scope = std::move(**scope);
        fullName = std::wstring(kNamespace) + L"\\" + name;
    } else {
        fullName = L"Global\\" + std::wstring(kNamespace) + L"." + name;
    }
    auto mutex = openMutex(attributes, fullName);
    if (!mutex)
        return fail(mutex.error());
    object.mutex = std::move(*mutex);
    return object;
}

}  // namespace windows

namespace {

// Whether a lock object of this process is held (see the top of the file).
std::atomic<bool> takenHere{false};

std::intptr_t storedLockHandle(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace

Result<std::optional<OperationLock>> OperationLock::tryTake() {
    bool expected = false;
    if (!takenHere.compare_exchange_strong(expected, true))
        return std::optional<OperationLock>();
    auto object = windows::openLockObject(windows::kOperationLockName);
    if (!object) {
        takenHere = false;
        return fail(object.error());
    }
    bool abandoned = false;
    switch (WaitForSingleObject(object->mutex.get(), 0)) {
        case WAIT_OBJECT_0:
            break;
        case WAIT_ABANDONED:
            abandoned = true;
            break;
        case WAIT_TIMEOUT:
            takenHere = false;
            return std::optional<OperationLock>();
        default: {
            const Error error = windows::lastError("take the operation lock");
            takenHere = false;
            return fail(error);
        }
    }
    const HANDLE scope = object->scope.release();
    return std::optional<OperationLock>(
        OperationLock(storedLockHandle(object->mutex.release()), abandoned,
                      scope != nullptr ? storedLockHandle(scope) : -1));
}

OperationLock::~OperationLock() {
    if (handle_ == -1)
        return;
    const HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    // The namespace after the mutex: the name must not be found again while we still hold it.
    windows::NamespaceHandle(scope_ != -1 ? reinterpret_cast<HANDLE>(scope_) : nullptr).reset();
    takenHere = false;
}

}  // namespace quelvar::platform
