// The harness's side of the mutation journal (platform/linux/mutation_journal.hpp): a crash-state
// explorer sets these in a child process before it runs an operation, to count its calls, note
// them, or end or fail the run at one of them. Native test builds only; the setup never includes
// this.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace quelvar::platform::native::explorer {

// The exit status of a process ended at a call: distinct from every status the program gives.
inline constexpr int kCutStatus = 87;

// Calls counted since the process began (or since the last reset, which resets the opens too).
std::uint64_t mutationsSoFar();
void resetMutationCount();

// Appends one line per call to the file open at `fd` (-1: none): number, kind, entry, second
// entry, durability, separated by tabs; a call ended or failed says so at the end of its line.
void journalTo(int fd);

// At call number `k` (1-based, counted from the last reset), ends the process with kCutStatus
// before the call is made: nothing of that call happens, nothing buffered is written. 0: never.
// `beforeCut` (may be null) runs first, to keep what the stand-in holds in memory for the disk.
void cutAt(std::uint64_t k, void (*beforeCut)() = nullptr);

// Before every call (its number `k`, as cutAt counts it) runs `look`, which may read the disk and
// the stand-in's memory but change nothing the stand-in holds. Null: none.
void beforeEveryCall(void (*look)(std::uint64_t k));

// At call number `k`, the call fails with `error` (an errno value) instead of happening; every
// other call goes ahead. 0: never.
void failAt(std::uint64_t k, int error);

// The opens of held folders and files, counted apart from the changes (and reset with them):
// how many so far; a journal of them (number, "open", path, one line each; -1: none); and the
// open numbered `k` failing with `error` (an errno value) as the system could refuse it (a
// sharing violation, an I/O error). 0: never.
std::uint64_t opensSoFar();
void journalOpensTo(int fd);
void failOpenAt(std::uint64_t k, int error);

// Every open of a folder whose path holds `text` fails with `error` (an errno value) until this
// is called again; empty text: none.
void failOpensOf(std::string text, int error);

// Flushes are noted in the journal, and return without waiting on the disk: what a power cut
// keeps is replayed from the journal, not left to the machine's disk.
void skipDiskSyncs();

// The file the stand-in serves as the program's own image (the setup copy's bytes), in place of
// the running executable, which for a test harness is large and not the product.
void ownImageIs(std::string path);

// The access lists the stand-in remembers per file, which on Windows are on the disk: kept by a
// process cut off, taken up by the next one (one line per file: device, inode, list).
std::string rememberedAccessLists();
void takeUpAccessLists(const std::string& saved);
// The lists of a text rememberedAccessLists gave, by device and inode.
std::map<std::pair<dev_t, ino_t>, std::string> readAccessLists(const std::string& saved);

}  // namespace quelvar::platform::native::explorer
