// Power-loss states: what the disk holds after a power cut, built from the journal of a run.
//
// The model, conservative: the file system's metadata changes (a folder made, a file created, a
// rename, a removal, an access list set) survive as a prefix of their issue order, at least up to
// the last one that was flushed when it was made (a rename: its folder is fsynced) or whose file
// or folder was flushed after it; a file's bytes survive only up to its last flush (after that:
// the old bytes, the new, or zeros of the new length, one choice for the whole state). Every
// registry change is flushed, so the registry a cut leaves is the one the run left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quelvar::explorer {

// One line of the mutation journal, its paths relative to the fixture's root.
struct JournalCall {
    std::uint64_t n = 0;
    std::string kind, what, other;
    bool flushed = false;
};

// The calls made (the one cut off left out) that touch the file system below `root`.
std::vector<JournalCall> readJournal(const std::string& text, const std::string& root);

// The metadata calls of the calls made before call `k` (all of them: k = 0), and how many of
// them a power cut must keep.
struct Prefixes {
    std::size_t least = 0;
    std::size_t most = 0;
};
Prefixes prefixesOf(const std::vector<JournalCall>& calls, std::uint64_t k = 0);

// The journal's line of metadata call `p` (1-based), its paths relative.
std::string metadataCall(const std::vector<JournalCall>& calls, std::size_t p);

enum class DataKept { old, fresh, zeros };

// What a power-loss state is built from: the machine before the run and at its cut.
struct PowerSources {
    std::string snapshot;   // a copy of the root's tree before the run
    std::string finalRoot;  // a copy of it at the cut; its machine store is taken whole
    // At the cut, each entry's identity as the run's records name it (relative path to text).
    std::map<std::string, std::string> finalIdentities;
    std::string runRoot;  // where the run's machine stood: its records name paths below it
    // The access lists (relative path to list) before the run and at the cut.
    std::map<std::string, std::string> before, after;
};

// Builds under `target` the tree that the first `p` metadata calls leave. An entry gets its list
// at the cut when no later list was lost, else the one it had before. Returns the lists of the
// built tree, as the stand-in takes them up.
std::string buildPowerState(const PowerSources& sources, const std::vector<JournalCall>& calls,
                            std::size_t p, DataKept data, const std::string& target);

// The remembered access lists (device, inode, list per line) by path relative to `root`.
std::map<std::string, std::string> accessListsByPath(const std::string& root,
                                                     const std::string& remembered);

}  // namespace quelvar::explorer
