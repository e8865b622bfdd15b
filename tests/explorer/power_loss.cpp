#include "explorer/power_loss.hpp"

#include "explorer/machine_copy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/linux/explorer_hooks.hpp"
#include "platform/placement.hpp"
#include "setup/footprint/operation_record.hpp"

namespace quelvar::explorer {
namespace fs = std::filesystem;

namespace {

constexpr long kNever = -1;

bool isMetadata(const std::string& kind) {
    return kind == "make-directory" || kind == "create-file" || kind == "rename" ||
           kind == "remove-file" || kind == "remove-directory" || kind == "set-access-list";
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);  // "." is the root
}

bool inSubtree(const std::string& path, const std::string& top) {
    return path == top ||
           (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

enum class Type { dir, file, link };

// One entry's identity, which renames carry along.
struct Identity {
    Type type = Type::file;
    std::string snapshotPath;  // empty: made by the run
    long lastWrite = kNever;   // the call (its place in the journal) that last wrote it
    long lastFlush = kNever;
    std::size_t lastAccessList = 0;  // the metadata call that last set its list (0: none)
    std::string removedAs;           // the identity the journal gave it when it was removed
};

// The tree as a replay of the journal leaves it: path to identity.
struct Replay {
    std::map<std::string, std::size_t> entries;
    std::vector<Identity> ids;
    std::size_t metadata = 0;                 // metadata calls replayed
    std::size_t least = 0;                    // of them, how many a cut must keep
    std::vector<std::size_t> metadataPlaces;  // each one's place in the journal

    std::size_t add(const std::string& path, Type type) {
        ids.push_back({.type = type});
        entries[path] = ids.size() - 1;
        return ids.size() - 1;
    }
    std::optional<std::size_t> at(const std::string& path) const {
        const auto found = entries.find(path);
        return found == entries.end() ? std::nullopt : std::optional(found->second);
    }
    void erase(const std::string& top) {
        for (auto it = entries.lower_bound(top); it != entries.end() && inSubtree(it->first, top);)
            it = entries.erase(it);
    }
    void move(const std::string& from, const std::string& to) {
        std::vector<std::pair<std::string, std::size_t>> moved;
        for (auto it = entries.lower_bound(from); it != entries.end() && inSubtree(it->first, from);
             ++it)
            moved.emplace_back(to + it->first.substr(from.size()), it->second);
        erase(from);
        erase(to);
        for (auto& [path, id] : moved)
            entries[path] = id;
    }
};

Type typeOf(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    return fs::is_symlink(st) ? Type::link : fs::is_directory(st) ? Type::dir : Type::file;
}

// The snapshot's entries, each an identity of its own, in a fixed order.
Replay fromSnapshot(const std::string& snapshot) {
    Replay r;
    std::vector<std::string> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(snapshot, fs::directory_options::none, ec), end;
         !ec && it != end; it.increment(ec)) {
        // The machine store is the registry's, which the cut keeps whole: not replayed.
        const std::string relative = fs::relative(it->path(), snapshot).string();
        if (relative == "machine") {
            it.disable_recursion_pending();
            continue;
        }
        paths.push_back(relative);
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        const std::size_t id = r.add(path, typeOf(fs::path(snapshot) / path));
        r.ids[id].snapshotPath = path;
    }
    return r;
}

// Replays the calls made before call `k` (all: 0), stopping before metadata call `limit` + 1.
// Renames and flushes also say how many metadata calls a cut must keep.
void replay(Replay& r, const std::vector<JournalCall>& calls, std::uint64_t k, std::size_t limit) {
    std::map<std::string, std::size_t> touched, childTouched;
    const auto touch = [&](const std::string& path) {
        if (path.empty())
            return;
        touched[path] = r.metadata;
        childTouched[parentOf(path)] = r.metadata;
    };
    for (std::size_t place = 0; place < calls.size(); ++place) {
        const JournalCall& c = calls[place];
        if (k != 0 && c.n >= k)
            break;
        const bool meta = isMetadata(c.kind);
        // A write or a flush of a file the journal never saw made (a download): it was there.
        const bool implicit = !meta && !r.at(c.what) && c.what != "." &&
                              (c.kind == "write-file" || c.kind == "flush-file");
        if (meta && r.metadata == limit)
            break;
        if (meta) {
            ++r.metadata;
            r.metadataPlaces.push_back(place);
        }
        if (implicit)
            r.add(c.what, Type::file);
        if (c.kind == "make-directory") {
            if (!r.at(c.what))
                r.add(c.what, Type::dir);
        } else if (c.kind == "create-file") {
            if (!r.at(c.what))
                r.add(c.what, Type::file);
            r.ids[*r.at(c.what)].lastWrite = static_cast<long>(place);
        } else if (c.kind == "rename") {
            if (r.at(c.what))
                r.move(c.what, c.other);
            else
                r.add(c.other, Type::file);
        } else if (c.kind == "remove-file" || c.kind == "remove-directory") {
            if (const auto id = r.at(c.what); id && !c.other.empty())
                r.ids[*id].removedAs = c.other;
            r.erase(c.what);
        } else if (c.kind == "set-access-list") {
            if (const auto id = r.at(c.what))
                r.ids[*id].lastAccessList = r.metadata;
        } else if (c.kind == "write-file") {
            r.ids[*r.at(c.what)].lastWrite = static_cast<long>(place);
        } else if (c.kind == "flush-file") {
            if (const auto flushed = r.at(c.what))
                r.ids[*flushed].lastFlush = static_cast<long>(place);
            if (const auto t = touched.find(c.what); t != touched.end())
                r.least = std::max(r.least, t->second);
            if (const auto t = childTouched.find(c.what); t != childTouched.end())
                r.least = std::max(r.least, t->second);
        }
        if (meta) {
            touch(c.what);
            touch(c.other);
            if (c.flushed)
                r.least = r.metadata;
        }
    }
}

}  // namespace

std::vector<JournalCall> readJournal(const std::string& text, const std::string& root) {
    std::vector<JournalCall> calls;
    const std::string prefix = root + "/";
    const auto relative = [&](std::string& path) {
        if (path.empty())
            return true;
        if (path == root) {
            // The root's own folder (a flush of it, after a change to an entry of its own).
            path = ".";
            return true;
        }
        if (!path.starts_with(prefix))
            return false;
        path = path.substr(prefix.size());
        return !(path == "machine" || path.starts_with("machine/"));
    };
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string f; std::getline(split, f, '\t');)
            fields.push_back(f);
        if (fields.size() < 5 || fields.size() > 6)
            continue;  // the cut call (or a failed one) did not happen
        JournalCall c{std::stoull(fields[0]), fields[1], fields[2], fields[3],
                      fields[4] == "flushed"};
        // A removal's second field is the identity of what went, not a path.
        const bool otherIsPath = c.kind == "rename";
        if (c.kind.starts_with("registry-") || !relative(c.what) ||
            (otherIsPath && !relative(c.other)))
            continue;
        if (fields.size() == 6)
            continue;
        calls.push_back(std::move(c));
    }
    return calls;
}

Prefixes prefixesOf(const std::vector<JournalCall>& calls, std::uint64_t k) {
    Replay r;
    replay(r, calls, k, SIZE_MAX);
    return {r.least, r.metadata};
}

std::string metadataCall(const std::vector<JournalCall>& calls, std::size_t p) {
    Replay r;
    replay(r, calls, 0, p);
    if (p == 0 || r.metadataPlaces.size() < p)
        return "0\tnone\t\t\tcached";
    const JournalCall& c = calls[r.metadataPlaces[p - 1]];
    return std::to_string(c.n) + '\t' + c.kind + '\t' + c.what + '\t' + c.other + '\t' +
           (c.flushed ? "flushed" : "cached");
}

std::map<std::string, std::string> accessListsByPath(const std::string& root,
                                                     const std::string& remembered) {
    const auto byInode = platform::native::explorer::readAccessLists(remembered);
    std::map<std::string, std::string> byPath;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
         !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        if (const auto found = byInode.find({st.st_dev, st.st_ino}); found != byInode.end())
            byPath[fs::relative(it->path(), root).string()] = found->second;
    }
    return byPath;
}

namespace {

// An entry's identity as the program reads it (the records write it so).
std::optional<platform::FileIdentity> identityOf(const std::string& path) {
    if (typeOf(path) == Type::dir) {
        const auto held =
            platform::HeldDirectory::open(path, platform::HeldDirectory::Purpose::forList);
        if (const auto identity =
                held ? held->identity() : Result<platform::FileIdentity>(fail("")))
            return *identity;
        return std::nullopt;
    }
    if (typeOf(path) != Type::file)
        return std::nullopt;
    const auto held = platform::HeldFile::open(path);
    if (const auto identity = held ? held->identity() : Result<platform::FileIdentity>(fail("")))
        return *identity;
    return std::nullopt;
}

}  // namespace

std::string buildPowerState(const PowerSources& sources, const std::vector<JournalCall>& calls,
                            std::size_t p, DataKept data, const std::string& target) {
    const std::string& snapshot = sources.snapshot;
    const std::string& finalRoot = sources.finalRoot;
    const std::map<std::string, std::string>& before = sources.before;
    const std::map<std::string, std::string>& after = sources.after;
    Replay whole = fromSnapshot(snapshot);
    replay(whole, calls, 0, SIZE_MAX);
    std::vector<std::string> finalPath(whole.ids.size());
    for (const auto& [path, id] : whole.entries)
        finalPath[id] = path;
    Replay cut = fromSnapshot(snapshot);
    replay(cut, calls, 0, p);

    fs::create_directories(target);
    fs::copy(fs::path(finalRoot) / "machine", fs::path(target) / "machine",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::string lists;
    std::vector<Renumbered> renumbered;
    for (const auto& [path, id] : cut.entries) {
        const Identity& identity = whole.ids[id];
        const fs::path made = fs::path(target) / path;
        fs::create_directories(made.parent_path());
        const fs::path last =
            finalPath[id].empty() ? fs::path() : fs::path(finalRoot) / finalPath[id];
        const fs::path first =
            identity.snapshotPath.empty() ? fs::path() : fs::path(snapshot) / identity.snapshotPath;
        std::error_code ec;
        if (identity.type == Type::dir) {
            fs::create_directory(made, ec);
        } else if (identity.type == Type::link) {
            const fs::path from = !first.empty() ? first : last;
            if (!from.empty())
                fs::copy_symlink(from, made, ec);
        } else {
            // The bytes the run left (where the file still is at its end), and those before it.
            const bool hasLast = !last.empty() && typeOf(last) == Type::file && fs::exists(last);
            const fs::path fresh = hasLast ? last : first;
            const bool touched = identity.lastWrite != kNever || identity.lastFlush != kNever;
            const bool durable = identity.lastFlush > identity.lastWrite;
            const DataKept kept = !touched ? DataKept::old : durable ? DataKept::fresh : data;
            const fs::path source = kept == DataKept::old ? (first.empty() ? fresh : first) : fresh;
            if (kept == DataKept::zeros) {
                const std::size_t size =
                    source.empty() ? 0 : static_cast<std::size_t>(fs::file_size(source, ec));
                std::ofstream(made, std::ios::binary) << std::string(size, '\0');
            } else if (kept == DataKept::old && touched && first.empty()) {
                std::ofstream(made, std::ios::binary).flush();  // made by the run: nothing yet
            } else if (!source.empty()) {
                fs::copy_file(source, made, ec);
            } else {
                std::ofstream(made, std::ios::binary).flush();
            }
            if (!source.empty())
                fs::permissions(made, fs::status(source, ec).permissions(), ec);
        }
        // Its list: the last the run gave it unless a later one was lost with the cut.
        std::optional<std::string> list;
        if (identity.lastAccessList <= p && !finalPath[id].empty()) {
            if (const auto found = after.find(finalPath[id]); found != after.end())
                list = found->second;
        } else if (!identity.snapshotPath.empty()) {
            if (const auto found = before.find(identity.snapshotPath); found != before.end())
                list = found->second;
        }
        struct stat st {};
        if (list && ::lstat(made.c_str(), &st) == 0)
            lists +=
                std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' + *list + '\n';
        // The entry is the same one the run's records name by its identity (a staging folder,
        // a folder put aside, a placed program), though this copy gave it another number: what
        // a power cut keeps keeps its identity, so the records are told the new one.
        const auto now = identityOf(made.string());
        if (!last.empty()) {
            const auto was = sources.finalIdentities.find(finalPath[id]);
            if (was != sources.finalIdentities.end() && now) {
                const std::string& text = was->second;
                renumbered.push_back({text, textoDeIdentidade(*now),
                                      text.substr(text.find(':') + 1), std::to_string(now->index)});
            }
        } else if (!identity.removedAs.empty() && now) {
            // Removed by the run, back with the cut: the identity it had, from the journal.
            const std::string index = identity.removedAs.substr(identity.removedAs.find(':') + 1);
            renumbered.push_back(
                {identity.removedAs, textoDeIdentidade(*now), index, std::to_string(now->index)});
        }
    }
    rewriteRecords((fs::path(target) / "machine").string(), renumbered, sources.runRoot, target);
    return lists;
}

}  // namespace quelvar::explorer
