// The setup log: one line per event, "YYYY-MM-DD hh:mm:ss  message", appended to the file at
// layout().setupLogPath. It is the program's only trace; it never reports its own failures.
//
// Its folder is the data folder, which ordinary users may shape until a mode has it in hand: no
// line ever makes that folder or writes below it by a path. Until a mode gives the log the folder,
// held and proven this program's own, the lines wait in memory; then they are written, in order,
// and every later line goes into that very folder, opened afresh for each write and recognised by
// its identity, so that the log keeps no handle that would stop the folder's removal (by an
// uninstall of this run or of another). A run that never has the folder in hand (a second copy
// refused by the machine's lock, a command line refused, a failure before the folders are taken)
// leaves no line there: its lines go only to the "/log" copy, where one was asked for.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/text_format.hpp"
#include "platform/placement.hpp"

namespace quelvar {

// Logs one line, under one process-wide lock: into the log's folder once it is in hand (see
// above), into memory until then.
void setupLog(std::string_view message);

// From now on, every line also goes to `path` ("/log <file>" of a management tool), in place of
// any copy before. The file is made (or opened) at once and held for the run: no folder on the
// way may be a link, nor the file a link, a directory or a file with a second name, and every
// line goes through that one handle, never by the path again. A path refused is told before
// anything runs, and leaves no copy. The copy gets every line at once, held folder or not.
Status copiaLogPara(std::string path);

template <typename... Args>
void setupLogf(std::string_view format, const Args&... args) {
    setupLog(sprintf(format, args...));
}

// The time stamp that begins every line.
std::string logTimestamp();

// The log's folder (the folder of layout().setupLogPath), held and proven this program's own by
// the caller: what waited in memory is written there, and every later line goes there. A folder
// held at another path is not the log's and is ignored.
void setupLogNaPasta(const platform::HeldDirectory& pasta);

// The log lets its folder go before the folder is removed: on return no write is under way, and
// later lines wait in memory until a folder is given again.
void setupLogSoltaPasta();

// While it lives, the log touches no disk and its lines wait in memory: while the data folder may
// be put aside, a handle of the log's own would keep it from moving; and while a log is read and
// written again whole, no line is lost between the two.
class SetupLogEmEspera {
  public:
    SetupLogEmEspera();
    ~SetupLogEmEspera();
    SetupLogEmEspera(const SetupLogEmEspera&) = delete;
    SetupLogEmEspera& operator=(const SetupLogEmEspera&) = delete;
};

// How much waits in memory at most: a line beyond it is dropped, and the log says how many were.
inline constexpr std::size_t kSetupLogEmMemoria = 4u << 20;

// For tests, each with a log of its own: forgets the folder and what waits in memory.
void setupLogRecomeca();

}  // namespace quelvar
