// The job that the setup's own tools run in, so that they end with the setup.
#pragma once

#include <windows.h>

namespace quelvar::platform::windows {

// The process-wide job, made on first use and held until the process ends: closing its last
// handle, which the system does when the setup dies however it dies, ends every process in it
// (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE). Null when it cannot be made.
HANDLE setupJob();

}  // namespace quelvar::platform::windows
