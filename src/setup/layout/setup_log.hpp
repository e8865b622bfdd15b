// The setup log: one line per event, "YYYY-MM-DD hh:mm:ss  message", appended to the file at
// layout().setupLogPath. It is the program's only trace; it never reports its own failures.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "base/text_format.hpp"

namespace quelvar {

// Appends one line; the file is opened and closed for every line, under one process-wide lock.
void setupLog(std::string_view message);

// From now on, every line also goes to `path` ("/log <file>" of a management tool), through
// the same guarded append as the setup log: never through a link or a second name. The file is
// made (or opened) at once, so a path that cannot be written is told before anything runs.
Status copiaLogPara(std::string path);

template <typename... Args>
void setupLogf(std::string_view format, const Args&... args) {
    setupLog(sprintf(format, args...));
}

// The time stamp that begins every line.
std::string logTimestamp();

}  // namespace quelvar
