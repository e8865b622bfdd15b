// The setup log: one line per event, "YYYY-MM-DD hh:mm:ss  message", appended to the file at
// layout().setupLogPath. It is the program's only trace; it never reports its own failures.
#pragma once

#include <string_view>

#include "base/text_format.hpp"

namespace quelvar {

// Appends one line; the file is opened and closed for every line, under one process-wide lock.
void setupLog(std::string_view message);

template <typename... Args>
void setupLogf(std::string_view format, const Args&... args) {
    setupLog(sprintf(format, args...));
}

// The time stamp that begins every line.
std::string logTimestamp();

}  // namespace quelvar
