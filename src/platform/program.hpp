// The running program: its start, its own file, and its end.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace quelvar::platform {

// ---- program start -------------------------------------------------------------------------

// Restricts the DLL search of the process to System32 (the program runs elevated from a
// user's Downloads folder, where a planted DLL must never load). No-op where it does not apply.
void hardenLibrarySearch();

// The command-line arguments after the program name, in UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Full path of the running program's file.
Result<std::string> executablePath();

// ---- the program's own file ---------------------------------------------------------------
//
// The setup copy that Add/Remove Programs later runs elevated must be this very program's bytes.
// Its file may sit where a user can rename it (their Downloads), and a running program's file can
// be renamed away and another file put under its name. So it is read only through a handle opened
// at start that admits readers only (from then on nobody can write, rename or delete the file
// while this process lives; another copy of the program can still start from it), and only once
// the held file is proven to be the one this process runs from.

struct OwnImage {
    std::string path;   // where the held file was opened: the path the program was started from
    std::string bytes;  // its whole content, read through the held handle
};

// Opens and holds the running program's own file for the rest of the process's life, and proves
// that it is the running image. Called first thing at start; later calls change nothing.
void holdOwnImage();

// The held own file and its bytes (holding it first if that has not happened yet); an error when
// it could not be held, is not the running image, or cannot be read.
Result<OwnImage> ownImage();

// Gives the held own file an owner and access list through a handle on that same file, never by
// path. For a program that runs from its installed place and so cannot be replaced.
Status protectOwnImage(const std::string& accessList);

// Whether the file at `path` is the image this process runs from, by the proof ownImage relies
// on. For tests.
Status provesRunningImage(const std::string& path);

// ---- process end ---------------------------------------------------------------------------

// Ends the whole process at once with `code`; nothing is cleaned up and no other task runs.
[[noreturn]] void exitNow(int code);

}  // namespace quelvar::platform
