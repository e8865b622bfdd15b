// Timestamped lines of the setup log, kept in memory until the data folder is in hand.
#include "setup/layout/setup_log.hpp"

#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/admin_file.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar {
namespace {

using platform::HeldDirectory;

struct LogState {
    std::mutex mu;
    std::optional<platform::AppendOnlyFile> copy;
    // The folder given, by the path it was held at and its identity: a folder found there later
    // with another identity is not it, whoever made it.
    std::string pastaPath;
    std::optional<platform::FileIdentity> pasta;
    std::string waiting;  // whole lines, oldest first
    std::size_t dropped = 0;
    int held = 0;  // SetupLogEmEspera alive
};

LogState& state() {
    static LogState s;
    return s;
}

std::string lineOf(std::string_view message) {
    std::string line = logTimestamp();
    line += "  ";
    line += message;
    line += '\n';
    return line;
}

// Writes what waits, in one write, into the folder given, when it is still the one at the log's
// folder's path. Opened for this write alone, from its path (never through a link there) and let
// go at once. A folder gone or another in its place is forgotten: the one given never comes back
// (nobody but an administrator can rename or remove it). Called with `s.mu` held.
void writeWaiting(LogState& s) {
    if (s.held > 0 || !s.pasta || (s.waiting.empty() && s.dropped == 0))
        return;
    const std::string& path = layout().setupLogPath;
    const std::string dir = platform::parentDirectory(path);
    if (dir != s.pastaPath)
        return;
    auto folder = HeldDirectory::open(dir, HeldDirectory::Purpose::forList);
    if (!folder) {
        // In use by a move or a removal under way stays a chance; a folder gone does not.
        if (platform::entryTypeAt(dir) != platform::EntryType::directory)
            s.pasta.reset();
        return;
    }
    const auto identity = folder->identity();
    if (!identity)
        return;
    if (*identity != *s.pasta) {
        s.pasta.reset();
        return;
    }
    std::string bytes = s.waiting;
    if (s.dropped > 0) {
        bytes += lineOf(
            sprintf("[log] %d linhas ficaram de fora: ate a pasta de dados estar em maos deste "
                    "programa, a memoria guarda so %d MiB de linhas",
                    s.dropped, kSetupLogEmMemoria >> 20));
    }
    if (folder->appendToFile(platform::leafName(path), bytes)) {
        s.waiting.clear();
        s.dropped = 0;
    }
}

}  // namespace

std::string logTimestamp() {
    const platform::LocalTime t = platform::localNow();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return buffer;
}

void setupLog(std::string_view message) {
    const std::string line = lineOf(message);
    LogState& s = state();
    const std::lock_guard lock(s.mu);
    if (s.copy)
        (void)s.copy->append(line);
    // The earliest lines are kept: they tell how the run began.
    if (s.dropped == 0 && s.waiting.size() + line.size() <= kSetupLogEmMemoria)
        s.waiting += line;
    else
        ++s.dropped;
    writeWaiting(s);
}

Status copiaLogPara(std::string path) {
    auto file = platform::AppendOnlyFile::open(path);
    LogState& s = state();
    const std::lock_guard lock(s.mu);
    s.copy.reset();
    if (!file)
        return fail(file.error());
    s.copy = std::move(*file);
    return {};
}

void setupLogNaPasta(const HeldDirectory& pasta) {
    LogState& s = state();
    const std::lock_guard lock(s.mu);
    if (pasta.path() != platform::parentDirectory(layout().setupLogPath))
        return;
    const auto identity = pasta.identity();
    if (!identity)
        return;
    s.pastaPath = pasta.path();
    s.pasta = *identity;
    writeWaiting(s);
}

void setupLogSoltaPasta() {
    LogState& s = state();
    const std::lock_guard lock(s.mu);
    s.pasta.reset();
}

SetupLogEmEspera::SetupLogEmEspera() {
    LogState& s = state();
    const std::lock_guard lock(s.mu);
    ++s.held;
}

SetupLogEmEspera::~SetupLogEmEspera() {
    LogState& s = state();
    const std::lock_guard lock(s.mu);
    --s.held;
    writeWaiting(s);
}

void setupLogRecomeca() {
    LogState& s = state();
    const std::lock_guard lock(s.mu);
    s.pasta.reset();
    s.pastaPath.clear();
    s.waiting.clear();
    s.dropped = 0;
}

}  // namespace quelvar
