/*
 * Reads the wall clock in local time, dropping the weekday and the milliseconds.
 */
#include <windows.h>

#include "platform/system.hpp"

namespace quelvar::platform {

LocalTime localNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace quelvar::platform
