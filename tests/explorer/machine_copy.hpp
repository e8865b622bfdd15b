// A machine as it stood at one moment of a run, kept in a folder, and put back under another
// root for a state of its own. What makes it the same machine, though every entry of the copy is
// a new file: the records name entries by their identities and paths, which are told the copy's;
// the access lists the stand-in keeps by inode follow their entries; the programs that ran from
// it run again.
//
// The sweep of an operation keeps one before each of its calls: a kill at call k leaves the disk
// as it stood before call k (the page cache survives a kill), so a kill state is that copy put
// back, and a power-loss state is built from the copies before and at its cut.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quelvar::explorer {

// Keeps the machine under `root` in `into`: its tree (machine store included), each entry's
// identity, the access lists the stand-in holds (`remembered`, as rememberedAccessLists gives
// them) and the programs that run from it. A file unchanged since this process kept it before is
// linked to that copy: a sweep keeps one before every call. Called from within a stand-in call:
// touches nothing of the stand-in.
void keepMachine(const std::string& root, const std::string& remembered, const std::string& into);

// The kept tree, its identities (relative path to the records' text of the identity) and its
// access lists (relative path to list).
std::string keptTree(const std::string& kept);
std::map<std::string, std::string> keptIdentities(const std::string& kept);
std::map<std::string, std::string> keptAccessLists(const std::string& kept);

// Puts the machine kept in `kept` back under `target`, its records told the copy's paths (in
// place of `keptRoot`, where it stood) and identities, and starts again what ran from it.
// Returns the access lists of the new tree, as the stand-in takes them up.
std::string putBack(const std::string& kept, const std::string& keptRoot,
                    const std::string& target);

// One entry that a copy renumbered: the records' text of its identity before and after.
struct Renumbered {
    std::string identity, newIdentity;  // "volume:index", as the records write identities
    std::string index, newIndex;        // the index alone, as the staging record writes it
};

// Rewrites every record file below `machine`: each identity renumbered, and every path below
// `fromRoot` told its place below `toRoot` (unchanged when they are the same).
void rewriteRecords(const std::string& machine, const std::vector<Renumbered>& renumbered,
                    const std::string& fromRoot, const std::string& toRoot);

// The records' text of the identity of the entry at `path` (a link's own), or empty.
std::string identityText(const std::string& path);

}  // namespace quelvar::explorer
