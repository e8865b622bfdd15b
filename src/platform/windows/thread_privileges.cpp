/*
 * Enables privileges for the calling thread alone, for the life of an object. The constructor
 * gives the thread its own copy of the process token and adjusts that copy; the destructor drops
 * it, so it must run on the same thread.
 */
#include "platform/windows/thread_privileges.hpp"

#include <cstddef>
#include <vector>

#include "platform/windows/handles.hpp"

namespace quelvar::platform::windows {

ThreadPrivileges::ThreadPrivileges(std::initializer_list<const wchar_t*> names) {
    if (!ImpersonateSelf(SecurityImpersonation))
        return;
    // Set before the steps that can fail, so the destructor reverts even after an early return.
    impersonating_ = true;
    UniqueHandle token;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE,
                         token.put())) {
        return;
    }
    // Room for the count plus one entry per name: two names take 4 + 2 * 12 = 28 bytes. The vector
    // zeroes them, so PrivilegeCount starts at 0.
    std::vector<std::byte> buffer(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                  names.size() * sizeof(LUID_AND_ATTRIBUTES));
    auto* wanted = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
    auto* entries = reinterpret_cast<LUID_AND_ATTRIBUTES*>(buffer.data() +
                                                           offsetof(TOKEN_PRIVILEGES, Privileges));
    for (const wchar_t* name : names) {
        LUID privilege{};
        if (!LookupPrivilegeValueW(nullptr, name, &privilege))
            return;
        entries[wanted->PrivilegeCount++] = {privilege, SE_PRIVILEGE_ENABLED};
    }
    // Succeeds, with ERROR_NOT_ALL_ASSIGNED, when the token lacks one of them.
    enabled_ = AdjustTokenPrivileges(token.get(), FALSE, wanted, 0, nullptr, nullptr) != FALSE &&
               GetLastError() == ERROR_SUCCESS;
}

ThreadPrivileges::~ThreadPrivileges() {
    if (impersonating_)
        RevertToSelf();
}

}  // namespace quelvar::platform::windows
