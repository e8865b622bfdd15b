/*
 * Describes a folder tree as a map from relative path to "dir", "link" or a file digest, and
 * checks such maps, taken before and after an operation, against the rules an operation must keep.
 * Two of the checks read the notes and boot tasks of the machine state at the moment they are
 * called, not from a tree, so that state must still be the one to judge. A check returns no
 * verdict: it appends to the caller's list, and appending nothing means its rule held.
 */
#include "explorer/invariants.hpp"

#include "explorer/files.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/boot_task.hpp"
#include "platform/machine_state.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar::explorer {
namespace fs = std::filesystem;

namespace {

// FNV-1a over the bytes, with their length: a tree of the fixture holds a copy of this program
// (as the setup's copy of itself), too big to keep whole in every state.
std::string digest(std::string_view bytes) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up would be sign-extended without the cast and
        // flip the hash's upper bits too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    // The "file:" prefix keeps a file's entry distinct from "dir" and "link", which readTree
    // stores in the same place.
    return "file:" + std::to_string(bytes.size()) + ":" + std::to_string(hash);
}

bool isChunk(const std::string& relative) {
    return relative.starts_with("C/Quelvar/chunks/");
}

}  // namespace

// A root that cannot be opened gives an empty tree, and an error on advancing ends the walk with
// the entries read so far.
Tree readTree(const std::string& root) {
    Tree tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string relative = fs::relative(it->path(), root, ec).string();
        // The top-level "machine" folder stays out of the tree and is not descended into; a
        // sibling such as "machine2" is still read.
        if (relative == "machine" || relative.starts_with("machine/")) {
            it.disable_recursion_pending();
            continue;
        }
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be recorded as "dir".
        if (it->is_symlink(ec))
            tree[relative] = "link";
        else if (it->is_directory(ec))
            tree[relative] = "dir";
        else
            tree[relative] = digest(slurpFile(it->path().string()));
    }
    return tree;
}

// Each entry is its two lengths, a newline, then path and description unseparated: "C" with "dir"
// becomes "1 3\nCdir". With the lengths in front, a path may itself contain spaces or newlines.
std::string serialize(const Tree& tree) {
    std::string text;
    for (const auto& [path, what] : tree) {
        text += std::to_string(path.size()) + ' ' + std::to_string(what.size()) + '\n';
        text += path;
        text += what;
    }
    return text;
}

// Expects text made by serialize. For "1 3\nCdir" the newline is at 3, the path is the one
// character at 4, the description the three at 5, and the next entry would start at 8, the end.
// Trailing text with no newline is ignored.
Tree deserialize(const std::string& text) {
    Tree tree;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            break;
        std::istringstream sizes(text.substr(at, eol - at));
        std::size_t pathSize = 0, whatSize = 0;
        sizes >> pathSize >> whatSize;
        at = eol + 1;
        tree[text.substr(at, pathSize)] = text.substr(at + pathSize, whatSize);
        at += pathSize + whatSize;
    }
    return tree;
}

bool inFootprint(const std::string& relative) {
    for (const char* own : {"Quelvar", "ProgramData/Quelvar", "C/Quelvar"}) {
        const std::string folder = own;
        // The added slash keeps a neighbour such as "C/Quelvar2" outside the footprint.
        if (relative == folder || relative.starts_with(folder + "/"))
            return true;
    }
    // The folders above the program's, which an install makes where a test's root lacks them.
    return relative == "ProgramData" || relative == "C";
}

// Works in one direction: chunks that are new in the later tree are accepted.
void chunksKept(const Tree& before, const Tree& after, std::vector<Broken>& broken) {
    for (const auto& [path, what] : before) {
        if (!isChunk(path))
            continue;
        const auto found = after.find(path);
        if (found == after.end())
            broken.push_back({"chunk-missing", path});
        else if (found->second != what)
            broken.push_back({"chunk-changed", path});
    }
}

void configOldOrNew(const Tree& before, const Tree& after, const std::string& newConfig,
                    bool installed, std::vector<Broken>& broken) {
    const std::string config = "ProgramData/Quelvar/config.json";
    const auto now = after.find(config);
    const auto was = before.find(config);
    if (now == after.end()) {
        // A missing configuration is accepted in one case: nothing is installed and there was none
        // before.
        if (installed || was != before.end())
            broken.push_back({"config-missing", config});
        return;
    }
    const bool old = was != before.end() && was->second == now->second;
    // The tree holds digests, so the new text is digested before comparing; the old one was
    // already compared digest to digest.
    if (!old && now->second != digest(newConfig))
        broken.push_back({"config-neither-old-nor-new", config});
}

// Reports at most one breach, the first that applies: all missing, some missing, foreign bytes,
// mixed sets. With two programs holding the bytes of sets 0 and 1, the codes are 0 and 1 and the
// result is "agents-mixed".
void agentsOneSet(const Tree& after, const std::vector<std::string>& programs,
                  const std::vector<std::string>& sets, bool mustStand,
                  std::vector<Broken>& broken) {
    std::vector<int> which;
    std::string shown;
    for (const std::string& program : programs) {
        const auto found = after.find(program);
        int set = -2;  // missing
        if (found != after.end()) {
            set = -1;  // foreign bytes
            // The loop runs on after a match, so of two identical sets the later index wins for
            // each program alike and they cannot look mixed.
            for (std::size_t i = 0; i < sets.size(); ++i) {
                if (found->second == digest(sets[i]))
                    set = static_cast<int>(i);
            }
        }
        which.push_back(set);
        shown += program + "=" +
                 (set == -2   ? "missing"
                  : set == -1 ? "foreign"
                              : "set" + std::to_string(set)) +
                 " ";
    }
    const bool allMissing = std::all_of(which.begin(), which.end(), [](int s) { return s == -2; });
    // Also true for an empty program list, so which.front() further down has an element to read.
    if (allMissing) {
        if (mustStand)
            broken.push_back({"agents-missing", shown});
        return;
    }
    if (std::any_of(which.begin(), which.end(), [](int s) { return s == -2; })) {
        broken.push_back({"agents-some-missing", shown});
        return;
    }
    if (std::any_of(which.begin(), which.end(), [](int s) { return s == -1; })) {
        broken.push_back({"agents-foreign-bytes", shown});
        return;
    }
    if (std::any_of(which.begin(), which.end(), [&](int s) { return s != which.front(); }))
        broken.push_back({"agents-mixed", shown});
}

// Looks at the given programs and the configuration; other remains in the footprint are not
// reported.
void nothingLeft(const Tree& after, const std::vector<std::string>& programs,
                 std::vector<Broken>& broken) {
    for (const std::string& program : programs) {
        if (after.contains(program))
            broken.push_back({"uninstall-left-program", program});
    }
    if (after.contains("ProgramData/Quelvar/config.json"))
        broken.push_back({"uninstall-left-config", "ProgramData/Quelvar/config.json"});
}

void recordsEmpty(std::vector<Broken>& broken) {
    for (const char* name : {"Operacao", "Colocacao", "PastasDeLado", "EntregasPendentes"}) {
        const auto value = platform::readMachineValue(layout().machineStateKey, name);
        // Two levels: the outer one is empty when reading failed, the inner one when the value
        // does not exist. A value that exists but is empty still counts as left.
        if (!value)
            broken.push_back({"record-unreadable", name});
        else if (*value)
            broken.push_back({std::string("record-left-") + name, value->value().substr(0, 200)});
    }
}

void startAgrees(bool installed, std::vector<Broken>& broken) {
    const auto inicio = inicioDosAgentes();
    const auto conta = platform::readMachineValue(layout().machineStateKey, "ContaDosAgentes");
    const auto agentTask = platform::bootTaskExists(layout().agent().name);
    const auto watchdogTask = platform::bootTaskExists(layout().watchdog().name);
    // One failed read ends the check, since the comparisons below need all four answers.
    if (!inicio || !conta || !agentTask || !watchdogTask) {
        broken.push_back({"start-unreadable", "the start's notes or the boot tasks"});
        return;
    }
    const bool anyTask = *agentTask || *watchdogTask;
    const std::string seen = "start " + inicio->value_or("(none)") + ", account " +
                             conta->value_or("(none)") + ", tasks " + (*agentTask ? "agent " : "") +
                             (*watchdogTask ? "watchdog" : "");
    if (!installed) {
        if (*inicio || *conta || anyTask)
            broken.push_back({"start-left", seen});
        return;
    }
    if (!*inicio || !*conta) {
        broken.push_back({"start-unnoted", seen});
        return;
    }
    // At boot by the tasks, as LocalService; or at a user's logon, as that user, with no task.
    const bool byTask = **inicio == kInicioPelaTarefa;
    // A start by task needs both tasks, any other start needs neither: with the agent's task
    // alone, both kinds disagree.
    if (byTask ? !(*agentTask && *watchdogTask) : anyTask)
        broken.push_back({"start-tasks-disagree", seen});
    // Breaks both ways: a start by task under another account, or the local service account
    // without a start by task. It can be reported along with the task disagreement.
    if (byTask != (**conta == kContaDeServicoLocal))
        broken.push_back({"start-account-disagrees", seen});
}

// The first pass finds removals and changes, the second additions. A folder is compared by its
// presence and kind, its contents through their own entries.
void outsideUnchanged(const Tree& before, const Tree& after, std::vector<Broken>& broken) {
    for (const auto& [path, what] : before) {
        if (inFootprint(path))
            continue;
        const auto found = after.find(path);
        if (found == after.end())
            broken.push_back({"outside-removed", path});
        else if (found->second != what)
            broken.push_back({"outside-changed", path});
    }
    for (const auto& [path, what] : after) {
        if (!inFootprint(path) && !before.contains(path))
            broken.push_back({"outside-added", path});
    }
}

}  // namespace quelvar::explorer
