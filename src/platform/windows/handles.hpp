// Owners for the kernel objects and system allocations that the Windows layer holds, so that
// every early return releases what it opened.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace quelvar::platform::windows {

// The portable headers keep handles as integers (-1 for none); these turn one into the other.
inline std::intptr_t toStored(HANDLE handle) noexcept {
    return reinterpret_cast<std::intptr_t>(handle);
}
inline HANDLE fromStored(std::intptr_t handle) noexcept {
    return reinterpret_cast<HANDLE>(handle);
}

// Owns one kernel handle. Null and INVALID_HANDLE_VALUE both mean "none": the APIs disagree
// on which of the two they return for a failure.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    static bool isReal(HANDLE handle) noexcept {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }

    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return isReal(handle_); }

    HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) noexcept {
        if (isReal(handle_))
            CloseHandle(handle_);
        handle_ = handle;
    }
    // For APIs that return a handle through an out-parameter; releases the current one first.
    HANDLE* put() noexcept {
        reset();
        return &handle_;
    }

  private:
    HANDLE handle_ = nullptr;
};

// Memory that a system function allocated with LocalAlloc (CommandLineToArgvW,
// FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER).
struct LocalFreeDeleter {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalFreeDeleter>;

}  // namespace quelvar::platform::windows
