// What must hold on the machine once the run after a cut-off (or failed) operation has ended.
// Each check returns the invariants it found broken, by a short name and a detail.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quelvar::explorer {

struct Broken {
    std::string invariant;  // short, stable: what the allow-list names
    std::string detail;
};

// Every entry under the fixture's root (its machine store left out): a path relative to the
// root, and "dir" for a folder, "link" for a link, or a digest of the file's bytes.
using Tree = std::map<std::string, std::string>;
Tree readTree(const std::string& root);
std::string serialize(const Tree& tree);
Tree deserialize(const std::string& text);

// The folders the program owns below the root: what it may change. Everything else is the
// machine's and its users'.
bool inFootprint(const std::string& relative);

// Each chunk that stood before is in its place with its bytes.
void chunksKept(const Tree& before, const Tree& after, std::vector<Broken>& broken);
// config.json is the one before or the one a whole run leaves; present whenever a host is
// installed. `installed`: the run after ended as a working installation.
void configOldOrNew(const Tree& before, const Tree& after, const std::string& newConfig,
                    bool installed, std::vector<Broken>& broken);
// The agent programs are one set, old or new, by their bytes; none missing once an
// installation stood (or once the run after says it installed).
void agentsOneSet(const Tree& after, const std::vector<std::string>& programs,
                  const std::vector<std::string>& sets, bool mustStand,
                  std::vector<Broken>& broken);
// Nothing of the program's is left, after an uninstall.
void nothingLeft(const Tree& after, const std::vector<std::string>& programs,
                 std::vector<Broken>& broken);
// The operation records are gone.
void recordsEmpty(std::vector<Broken>& broken);
// How the agents start agrees with what stands: with an installation, its start and its account
// noted, by the boot tasks as LocalService or at a user's logon as that user with no task;
// after an uninstall, none of it left.
void startAgrees(bool installed, std::vector<Broken>& broken);
// Nothing outside the footprint changed.
void outsideUnchanged(const Tree& before, const Tree& after, std::vector<Broken>& broken);

}  // namespace quelvar::explorer
