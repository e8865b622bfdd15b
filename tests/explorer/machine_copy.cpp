/*
 * Turns a live directory tree into a folder of plain files and builds a working tree from that
 * folder again. keepMachine writes the copied tree beside three text files: identities, access
 * lists and running images. The first two hold tab-separated pairs, which readPairs reads back.
 * putBack copies the tree, compares each noted identity with the one the new entry got, and hands
 * the differences to rewriteRecords before it starts the noted programs. The copies made so far
 * are remembered for the life of the process behind a mutex, so that successive keeps can share
 * files by hard link.
 */
#include "explorer/machine_copy.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <tuple>

#include "explorer/files.hpp"
#include "explorer/power_loss.hpp"
#include "platform/file_entries.hpp"
#include "setup/footprint/operation_record.hpp"

// Handed to posix_spawn, so a program started again gets this process's environment.
extern char** environ;

namespace quelvar::explorer {
namespace fs = std::filesystem;

namespace {

// Lines of "path\tvalue".
std::map<std::string, std::string> readPairs(const fs::path& file) {
    std::map<std::string, std::string> pairs;
    std::istringstream lines(slurpFile(file));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        // Only the first tab splits, so a value may hold tabs of its own; a line without one is
        // dropped, and a repeated path keeps its last value.
        if (tab != std::string::npos)
            pairs[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return pairs;
}

// The entries below `root`, relative, parents before children; a link is not entered.
std::vector<std::string> entriesBelow(const fs::path& root) {
    // A root that cannot be opened gives an empty list, not an exception.
    std::vector<std::string> entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
         !ec && it != end; it.increment(ec))
        entries.push_back(fs::relative(it->path(), root, ec).string());
    return entries;
}

// What a file's bytes were last seen as: the same inode, size and times have the same bytes
// unless written within one tick of the clock, which the comparison of the bytes catches.
using FileKey = std::tuple<dev_t, ino_t, off_t, long long, long long>;

FileKey keyOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size,
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<long long>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Starts the program at `path` on its own, as the agents run: its own session, nothing of ours
// open in it.
void startAlone(const std::string& path) {
    // The actions run in the child in the order added: 0 to 2 are pointed at /dev/null, then
    // everything from 3 up is closed.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    (void)::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

// Finds them by the exe link of each process in /proc. The slash that ends the prefix keeps a root
// /tmp/a from matching an image below /tmp/ab.
std::vector<std::pair<pid_t, std::string>> processesRunningBelow(const std::string& root) {
    std::vector<std::pair<pid_t, std::string>> running;
    const std::string prefix = root + "/";
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Only names made of digits are processes, and the check also keeps std::stol from meeting
        // text it would throw on.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char image[4096];
        // readlink adds no terminating zero, so the length comes from its result; a failure, as
        // for a process that has just ended, gives an empty view, which no prefix matches.
        const ssize_t n = ::readlink((e.path() / "exe").c_str(), image, sizeof image);
        const std::string_view seen(image, n > 0 ? static_cast<std::size_t>(n) : 0);
        // The kernel adds this ending once the image is unlinked: there is no file left to start
        // again.
        if (seen.starts_with(prefix) && !seen.ends_with(" (deleted)"))
            running.emplace_back(static_cast<pid_t>(std::stol(name)),
                                 std::string(seen.substr(prefix.size())));
    }
    return running;
}

std::string identityText(const std::string& path) {
    // As the stand-in's HeldDirectory::identity and HeldFile::identity make it.
    struct statx sx {};
    // Empty text means no identity: keepMachine then notes no line for the entry, and putBack
    // passes over it.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0)
        return {};
    // The major number takes the upper 32 bits: major 8 and minor 1 give 0x800000001.
    std::uint64_t volume = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
    // Not every file system reports a birth time. Where it is known it is mixed in, so an inode
    // number used again by a later file can still be told from the earlier one.
    if (sx.stx_mask & STATX_BTIME) {
        volume ^= (static_cast<std::uint64_t>(sx.stx_btime.tv_sec) << 20) ^
                  static_cast<std::uint64_t>(sx.stx_btime.tv_nsec);
    }
    return textoDeIdentidade(platform::FileIdentity{volume, sx.stx_ino});
}

void keepMachine(const std::string& root, const std::string& remembered, const std::string& into) {
    // The copies kept so far in this process, by what their file was when it was copied.
    static std::mutex mu;
    static std::map<FileKey, std::string> copies;
    const std::lock_guard lock(mu);
    const fs::path tree = fs::path(into) / "tree";
    fs::create_directories(tree);
    std::string identities;
    for (const std::string& relative : entriesBelow(root)) {
        const fs::path from = fs::path(root) / relative;
        const fs::path to = tree / relative;
        struct stat st {};
        // An entry that went away after the listing is left out, its identity too.
        if (::lstat(from.c_str(), &st) != 0)
            continue;
        std::error_code ec;
        if (S_ISDIR(st.st_mode)) {
            fs::create_directory(to, ec);
        } else if (S_ISLNK(st.st_mode)) {
            fs::copy_symlink(from, to, ec);
        } else {
            const FileKey key = keyOf(st);
            const auto copied = copies.find(key);
            // The link is made by the last condition: when it succeeds, the branch is skipped and
            // the entry is done. An unknown key, differing bytes or a failed link each lead to a
            // real copy.
            if (copied == copies.end() || slurpFile(copied->second) != slurpFile(from) ||
                ::link(copied->second.c_str(), to.c_str()) != 0) {
                fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
                fs::permissions(to, fs::perms(st.st_mode & 07777), ec);
                // Later keeps link to this newest copy, which also replaces one whose bytes no
                // longer matched.
                copies[key] = to.string();
            }
        }
        // Taken from the original entry, not its copy: putBack needs the old number to find it in
        // the records.
        if (const std::string identity = identityText(from.string()); !identity.empty())
            identities += relative + '\t' + identity + '\n';
    }
    spill(fs::path(into) / "identities", identities);
    std::string lists;
    for (const auto& [path, list] : accessListsByPath(root, remembered))
        lists += path + '\t' + list + '\n';
    spill(fs::path(into) / "lists", lists);
    std::string running;
    // The pid means nothing later and is dropped. An image that ran twice gets two lines, and so
    // is started twice.
    for (const auto& [pid, image] : processesRunningBelow(root))
        running += image + '\n';
    spill(fs::path(into) / "running", running);
}

std::string keptTree(const std::string& kept) {
    return (fs::path(kept) / "tree").string();
}

std::map<std::string, std::string> keptIdentities(const std::string& kept) {
    return readPairs(fs::path(kept) / "identities");
}

std::map<std::string, std::string> keptAccessLists(const std::string& kept) {
    return readPairs(fs::path(kept) / "lists");
}

std::string putBack(const std::string& kept, const std::string& keptRoot,
                    const std::string& target) {
    const fs::path tree = keptTree(kept);
    fs::create_directories(target);
    // Every file a copy of its own: the run after changes them, and the kept ones are shared.
    fs::copy(tree, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::vector<Renumbered> renumbered;
    for (const auto& [path, identity] : keptIdentities(kept)) {
        const std::string now = identityText((fs::path(target) / path).string());
        // Empty when the entry is not in the new tree; equal when the records already name it
        // rightly.
        if (now.empty() || now == identity)
            continue;
        // The index is what follows the first colon: "12:34" gives "34".
        renumbered.push_back({identity, now, identity.substr(identity.find(':') + 1),
                              now.substr(now.find(':') + 1)});
    }
    // Must come before the programs start below, or they could read records that still name the
    // old root and entries.
    rewriteRecords((fs::path(target) / "machine").string(), renumbered, keptRoot, target);
    std::string lists;
    for (const auto& [path, list] : keptAccessLists(kept)) {
        struct stat st {};
        // Keyed by the new entry's device and inode: a list L on device 2049, inode 77 becomes the
        // line "2049 77 L".
        if (::lstat((fs::path(target) / path).c_str(), &st) == 0)
            lists +=
                std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' + list + '\n';
    }
    std::istringstream running(slurpFile(fs::path(kept) / "running"));
    for (std::string image; std::getline(running, image);) {
        if (!image.empty())
            startAlone((fs::path(target) / image).string());
    }
    return lists;
}

void rewriteRecords(const std::string& machine, const std::vector<Renumbered>& renumbered,
                    const std::string& fromRoot, const std::string& toRoot) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(machine, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::string text = slurpFile(it->path());
        // Kept to compare at the end, so that a record nothing applies to is not written again.
        const std::string original = text;
        // In two steps through a mark, so that a new number equal to another entry's old one is
        // never replaced again.
        for (std::size_t i = 0; i < renumbered.size(); ++i) {
            const std::string mark = "\x01" + std::to_string(i) + "\x01";
            // The quotes make the whole value match, so "1:2" is not found inside "11:23". With
            // 1:9 becoming 1:7 and 1:7 becoming 1:3, replacing directly would carry the first
            // entry on to 1:3; the marks keep the two apart.
            text = replaceAll(text, '"' + renumbered[i].identity + '"', "\"i" + mark + '"');
            // A bare index is only a number, so it is replaced just where it is the value of this
            // key.
            text = replaceAll(text, "\"indice\":\"" + renumbered[i].index + '"',
                              "\"indice\":\"x" + mark + '"');
        }
        for (std::size_t i = 0; i < renumbered.size(); ++i) {
            const std::string mark = "\x01" + std::to_string(i) + "\x01";
            // By now each old number stands as a mark with its position in the list, so the order
            // of these replacements does not matter.
            text = replaceAll(text, "\"i" + mark + '"', '"' + renumbered[i].newIdentity + '"');
            text = replaceAll(text, "\"indice\":\"x" + mark + '"',
                              "\"indice\":\"" + renumbered[i].newIndex + '"');
        }
        // With the slash on both sides, a sibling such as /tmp/ab is untouched when the root is
        // /tmp/a; the root named alone, without a slash after it, stays as it is.
        text = replaceAll(text, fromRoot + "/", toRoot + "/");
        if (text != original)
            spill(it->path(), text);
    }
}

}  // namespace quelvar::explorer
