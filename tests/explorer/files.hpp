// The explorer's own reads and writes of its folders: plain streams, never the stand-in's calls,
// which a run's journal counts and may fail (some of these run inside a stand-in call).
#pragma once

#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quelvar::explorer {

inline std::string slurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void spill(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to)
        return text;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The processes running a file below `root` (one that has not been removed since): each one's id
// and that file's path relative to the root.
std::vector<std::pair<pid_t, std::string>> processesRunningBelow(const std::string& root);

}  // namespace quelvar::explorer
