// The native stand-in's one gate for changes to the disk and the registry.
#include "platform/linux/mutation_journal.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/linux/explorer_hooks.hpp"

namespace quelvar::platform::native {
namespace {

// Numbers start at 1, which leaves 0 free to mean "no call chosen" in cutCall and failCall.
std::atomic<std::uint64_t> counted{0};
// Set once anything below is: the unarmed path reads this one flag.
std::atomic<bool> armed{false};
std::atomic<int> journalFd{-1};
std::atomic<std::uint64_t> cutCall{0};
void (*cutPreparation)() = nullptr;
std::atomic<std::uint64_t> failCall{0};
std::atomic<int> failError{0};
// Opens of entries whose path holds this text fail with `openError` (a read that the system
// refuses: a sharing violation, an I/O error). Set and read under its lock.
std::mutex openFaultMu;
std::string openFaultText;
int openError = 0;
// The opens' counterpart of `armed`, kept apart so that arming one side leaves the other on its
// quick path.
std::atomic<bool> opensArmed{false};
std::atomic<bool> syncs{true};
// The opens, counted apart from the changes: a harness fails one of them by its number.
std::atomic<std::uint64_t> opened{0};
std::atomic<std::uint64_t> failOpenCall{0};
std::atomic<int> failOpenError{0};
std::atomic<int> openJournalFd{-1};
void (*everyCall)(std::uint64_t) = nullptr;

// Works the flag out afresh from all four settings, so clearing one does not disarm the others.
// Each setter calls it last, once its own value is in place.
void rearm() {
    armed.store(journalFd.load() >= 0 || cutCall.load() != 0 || failCall.load() != 0 ||
                everyCall != nullptr);
}

// Tabs and line ends in a name would break the journal's columns.
void appendField(std::string& line, std::string_view text) {
    // The tab goes before the text, so an empty field still takes up its column.
    line += '\t';
    for (const char c : text)
        line += (c == '\t' || c == '\n') ? ' ' : c;
}

// A line has five columns, and a sixth only when an outcome is given: a failed third call reads 3,
// rename, old name, new name, flushed, failed. A change allowed to go ahead has no sixth.
void note(std::uint64_t n, Mutation kind, std::string_view what, std::string_view other,
          Durability durability, std::string_view outcome) {
    const int fd = journalFd.load();
    if (fd < 0)
        return;
    std::string line = std::to_string(n);
    appendField(line, mutationName(kind));
    appendField(line, what);
    appendField(line, other);
    appendField(line, durability == Durability::flushed ? "flushed" : "cached");
    if (!outcome.empty())
        appendField(line, outcome);
    line += '\n';
    // One write per line on a file opened for appending: whole lines even from threads.
    (void)!::write(fd, line.data(), line.size());
}

}  // namespace

std::string_view mutationName(Mutation kind) {
    switch (kind) {
        case Mutation::makeDirectory:
            return "make-directory";
        case Mutation::createFile:
            return "create-file";
        case Mutation::writeFile:
            return "write-file";
        case Mutation::flushFile:
            return "flush-file";
        case Mutation::rename:
            return "rename";
        case Mutation::removeFile:
            return "remove-file";
        case Mutation::removeDirectory:
            return "remove-directory";
        case Mutation::setAccessList:
            return "set-access-list";
        case Mutation::registryWrite:
            return "registry-write";
        case Mutation::registryDelete:
            return "registry-delete";
    }
    // Reached only by a value outside the listed kinds, since each case returns.
    return "?";
}

// Callers ask before they make the change: 0 means go ahead, -1 means treat it as failed with
// errno set. The call is counted even when nothing is armed, so a plain run can tell how many
// numbers there are to choose from.
int beforeMutation(Mutation kind, std::string_view what, std::string_view other,
                   Durability durability) {
    const std::uint64_t n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!armed.load(std::memory_order_relaxed))
        return 0;
    // Comes before the cut and the failure, so the hook also sees the call that ends the process.
    if (everyCall)
        everyCall(n);
    // The cut wins if both faults name the same number. Its line is written first, because _exit
    // ends the process on the spot, without destructors or exit handlers, and the change itself is
    // never made.
    if (n == cutCall.load()) {
        note(n, kind, what, other, durability, "cut");
        if (cutPreparation)
            cutPreparation();
        ::_exit(explorer::kCutStatus);
    }
    if (n == failCall.load()) {
        const int error = failError.load();
        note(n, kind, what, other, durability, "failed");
        // Set after the journal line, whose write could otherwise overwrite errno.
        errno = error;
        return -1;
    }
    note(n, kind, what, other, durability, {});
    return 0;
}

// Two faults can refuse an open: its number, or a piece of text in its path. Only the numbered one
// is marked "failed" in the journal, as the line is written before the text is compared.
int beforeOpen(std::string_view path) {
    const std::uint64_t n = opened.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!opensArmed.load(std::memory_order_relaxed))
        return 0;
    const bool fails = n == failOpenCall.load();
    if (const int fd = openJournalFd.load(); fd >= 0) {
        std::string line = std::to_string(n);
        appendField(line, "open");
        appendField(line, path);
        if (fails)
            appendField(line, "failed");
        line += '\n';
        (void)!::write(fd, line.data(), line.size());
    }
    if (fails) {
        errno = failOpenError.load();
        return -1;
    }
    const std::lock_guard lock(openFaultMu);
    // An empty text must be ruled out first, since find would match it in every path.
    if (openFaultText.empty() || path.find(openFaultText) == std::string_view::npos)
        return 0;
    errno = openError;
    return -1;
}

// With syncs off it reports success without touching the descriptor, so callers need no case of
// their own.
int syncToDisk(int fd) {
    return syncs.load(std::memory_order_relaxed) ? ::fsync(fd) : 0;
}

namespace explorer {

void skipDiskSyncs() {
    syncs.store(false);
}

void rearmOpens() {
    opensArmed.store(!openFaultText.empty() || failOpenCall.load() != 0 ||
                     openJournalFd.load() >= 0);
}

// Matches anywhere in the path, so "data" also refuses "/x/database". An empty text lifts the
// fault.
void failOpensOf(std::string text, int error) {
    const std::lock_guard lock(openFaultMu);
    openFaultText = std::move(text);
    openError = error;
    rearmOpens();
}

std::uint64_t opensSoFar() {
    return opened.load();
}

void journalOpensTo(int fd) {
    const std::lock_guard lock(openFaultMu);
    openJournalFd.store(fd);
    rearmOpens();
}

// The error is stored before the number that triggers it, so an open that meets the number finds
// its error ready. Zero lifts the fault.
void failOpenAt(std::uint64_t k, int error) {
    const std::lock_guard lock(openFaultMu);
    failOpenError.store(error);
    failOpenCall.store(k);
    rearmOpens();
}

std::uint64_t mutationsSoFar() {
    return counted.load();
}

// Restarts both counts but leaves armed faults in place: a cut set for call 5 then falls on the
// fifth change after the reset.
void resetMutationCount() {
    counted.store(0);
    opened.store(0);
}

void journalTo(int fd) {
    journalFd.store(fd);
    rearm();
}

// Zero turns the cut off. The preparation may be null and runs just before the process ends.
void cutAt(std::uint64_t k, void (*beforeCut)()) {
    cutPreparation = beforeCut;
    cutCall.store(k);
    rearm();
}

void beforeEveryCall(void (*look)(std::uint64_t k)) {
    everyCall = look;
    rearm();
}

void failAt(std::uint64_t k, int error) {
    failError.store(error);
    failCall.store(k);
    rearm();
}

}  // namespace explorer
}  // namespace quelvar::platform::native
