// Every call of the native stand-in that changes the disk or the (file-backed) registry passes
// through one function first. It counts the call, and when a harness asked for it, notes it in a
// journal, ends the process before the call as a kill or a power cut would, or makes the call
// fail as the system could. The product never sees any of this: the harness arms it through
// platform/linux/explorer_hooks.hpp, and unarmed it costs a counter and one load.
#pragma once

#include <string_view>

namespace quelvar::platform::native {

// What a call changes. The names are the journal's words.
enum class Mutation {
    makeDirectory,    // a folder made
    createFile,       // a file made or opened to be written (a temporary, an appended log)
    writeFile,        // bytes written into an open file
    flushFile,        // a file's bytes forced to the disk
    rename,           // an entry moved to another name, maybe in another folder
    removeFile,       // a file or a link unlinked
    removeDirectory,  // an empty folder removed
    setAccessList,    // the access list of a file or a folder set
    registryWrite,    // a machine value written (flushed, as the Windows layer flushes it)
    registryDelete,   // a machine value deleted (flushed too)
};

// How the change reaches the disk, for a later replay of what a power cut could lose:
// `cached` stays in the system's cache until something flushes it; `flushed` is on the disk when
// the call returns (an fsync, a flushed registry key).
enum class Durability { cached, flushed };

std::string_view mutationName(Mutation kind);

// Called before the change is made. 0: go ahead. -1, with errno set: the harness chose that this
// call fails; the caller reports it as if the system had refused. May end the process instead.
// `what` is the entry changed (a path, or key\value); `other` the second one (a rename's
// destination), or empty.
int beforeMutation(Mutation kind, std::string_view what, std::string_view other = {},
                   Durability durability = Durability::cached);

// Called before a folder or a file of the stand-in is opened (held): 0, go ahead; -1 with errno
// set when the harness chose that opening this path fails, as the system could refuse it.
int beforeOpen(std::string_view path);

// Forces what was written through `fd` (a file or a folder) to the disk: fsync, unless a harness
// that models power loss from the journal asked for none (a real flush there only waits on the
// disk). Returns as fsync does.
int syncToDisk(int fd);

}  // namespace quelvar::platform::native
