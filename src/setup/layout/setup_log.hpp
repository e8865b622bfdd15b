// The setup log: one line per event, "YYYY-MM-DD hh:mm:ss  message", appended to the file at
// layout().setupLogPath. It is the program's only trace; it never reports its own failures.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "base/text_format.hpp"

namespace quelvar {

// Appends one line; the file is opened and closed for every line, under one process-wide lock.
void setupLog(std::string_view message);

// From now on, every line also goes to `path` ("/log <file>" of a management tool), in place of
// any copy before. The file is made (or opened) at once and held for the run: no folder on the
// way may be a link, nor the file a link, a directory or a file with a second name, and every
// line goes through that one handle, never by the path again. A path refused is told before
// anything runs, and leaves no copy.
Status copiaLogPara(std::string path);

template <typename... Args>
void setupLogf(std::string_view format, const Args&... args) {
    setupLog(sprintf(format, args...));
}

// The time stamp that begins every line.
std::string logTimestamp();

}  // namespace quelvar
