// Where a tool named by its bare name lives: the one rule both platform layers follow, so that
// the native build checks the same decisions the Windows build makes.
//
// The setup runs elevated, often with a user's Downloads as its working directory and with a
// search path that may list folders users can write. A tool is therefore taken from the system
// folder alone: never from the current directory, never from %PATH%.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvar::platform {

// Whether `program` is a bare tool name ("reg", "cmd.exe"), as opposed to a path: no separator,
// no drive, and not a name that means a folder.
inline bool isBareToolName(std::string_view program) {
    return !program.empty() && program != "." && program != ".." &&
           program.find_first_of("\\/:") == std::string_view::npos;
}

// The parts of the path, below the system folder, of the file a bare tool name stands for:
// the name with ".exe" added when it has no extension of its own; Windows PowerShell lives in
// a folder of its own there. Nothing for a name that is not bare.
inline std::optional<std::vector<std::string>> systemToolParts(std::string_view program) {
    if (!isBareToolName(program))
        return std::nullopt;
    std::string file(program);
    if (file.find('.') == std::string::npos)
        file += ".exe";
    std::string lower;
    for (const char c : file)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "powershell.exe")
        return std::vector<std::string>{"WindowsPowerShell", "v1.0", file};
    return std::vector<std::string>{file};
}

}  // namespace quelvar::platform
