// Helpers shared by the Windows-only unit tests: process-wide state (environment variables,
// current directory) that a test changes and must give back, wide paths, and what an access list
// allows a token.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/windows/handles.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::testing {

inline std::string utf8(const std::filesystem::path& path) {
    return platform::windows::toUtf8(path.wstring());
}

// A UTF-8 path of the portable side (test::TempDir and the platform functions) as a path
// object, for building and checking paths with std::filesystem.
inline std::filesystem::path widePath(const std::string& utf8) {
    return std::filesystem::path(platform::windows::toWide(utf8));
}

// Sets (or, with nullopt, removes) an environment variable until the end of the scope.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
        const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        if (size > 0) {
            std::wstring old(size, L'\0');
            old.resize(GetEnvironmentVariableW(name, old.data(), size));
            old_ = old;
        }
        SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

  private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

class ScopedCurrentDirectory {
  public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& directory)
        : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(directory);
    }
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;
    ~ScopedCurrentDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }

  private:
    std::filesystem::path old_;
};

inline void touch(const std::filesystem::path& file) {
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}

// The System32 directory, e.g. "C:\windows\system32".
inline std::filesystem::path systemDirectory() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return std::filesystem::path(std::wstring(buffer, length));
}

// An impersonation token made from a primary one, as AccessCheck wants it. Null when it cannot
// be made.
inline platform::windows::UniqueHandle impersonationOf(HANDLE primary) {
    platform::windows::UniqueHandle impersonation;
    if (!DuplicateToken(primary, SecurityImpersonation, impersonation.put()))
        return {};
    return impersonation;
}

// An impersonation token of this process, for AccessCheck; with `ordinaryUser`, Administrators
// is made deny-only: the view of a user who is not an administrator (or of an administrator's
// unelevated session). Null when the token cannot be made.
inline platform::windows::UniqueHandle impersonationToken(bool ordinaryUser) {
    platform::windows::UniqueHandle process;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, process.put()))
        return {};
    if (!ordinaryUser)
        return impersonationOf(process.get());
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size))
        return {};
    SID_AND_ATTRIBUTES disable{admins, 0};
    platform::windows::UniqueHandle primary;
    if (!CreateRestrictedToken(process.get(), 0, 1, &disable, 0, nullptr, 0, nullptr,
                               primary.put())) {
        return {};
    }
    return impersonationOf(primary.get());
}

inline constexpr GENERIC_MAPPING kFileMapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                                              FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};

// Whether the descriptor grants the impersonation token every right in `wanted`, the generic
// rights meaning what `mapping` says for the kind of object. Wine keeps no access lists on
// objects, but evaluates a descriptor against a token for real. A call that fails is a failure
// of the test, and allows nothing.
inline bool accessAllowed(PSECURITY_DESCRIPTOR descriptor, HANDLE impersonation, DWORD wanted,
                          GENERIC_MAPPING mapping = kFileMapping) {
    PRIVILEGE_SET privileges{};
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    if (!AccessCheck(descriptor, impersonation, wanted, &mapping, &privileges, &privilegesSize,
                     &granted, &allowed)) {
        ADD_FAILURE() << "AccessCheck failed: " << GetLastError();
        return false;
    }
    return allowed != FALSE;
}

}  // namespace quelvar::testing
