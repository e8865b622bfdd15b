// Appending timestamped lines to the setup log.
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
std::mutex setupLogMu;
std::optional<platform::AppendOnlyFile> logCopy;  // guarded by setupLogMu
}  // namespace

std::string logTimestamp() {
    const platform::LocalTime t = platform::localNow();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return buffer;
}

void setupLog(std::string_view message) {
    const std::lock_guard lock(setupLogMu);
    const std::string& path = layout().setupLogPath;
    // Recreated on every line: a line logged after an uninstall brings the directory back.
    (void)platform::createDirectories(platform::parentDirectory(path));
    std::string line = logTimestamp();
    line += "  ";
    line += message;
    line += '\n';
    (void)platform::appendToFile(path, line);
    if (logCopy)
        (void)logCopy->append(line);
}

Status copiaLogPara(std::string path) {
    auto file = platform::AppendOnlyFile::open(path);
    const std::lock_guard lock(setupLogMu);
    logCopy.reset();
    if (!file)
        return fail(file.error());
    logCopy = std::move(*file);
    return {};
}

}  // namespace quelvar
