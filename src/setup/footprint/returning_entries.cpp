#include "setup/footprint/returning_entries.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/text_format.hpp"
#include "platform/files.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compared as Windows compares names.
bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// Data the agent keeps: none of these is ever mapped as an image, and none is a file the loader
// or the runtime reads beside a program (".manifest", ".config", ".local" are left out for that).
constexpr std::array<std::string_view, 9> kDataExtensions = {
    ".log", ".txt", ".json", ".ini", ".cfg", ".dat", ".db", ".yaml", ".yml"};

bool isDataFile(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string_view extension = name.substr(dot);
    return std::ranges::any_of(kDataExtensions,
                               [&](std::string_view known) { return sameName(extension, known); });
}

}  // namespace

bool voltaParaAPastaDeInstalacao(std::string_view name, bool isFolder) {
    const Layout& settings = layout();
    if (isFolder) {
        const std::string chunks = platform::leafName(sprintf(settings.chunksDirFormat, "C"));
        return sameName(name, chunks) || nomeDePreparo(name);
    }
    for (const AgentProgram& program : settings.agentPrograms) {
        if (sameName(name, platform::leafName(program.path)))
            return true;
    }
    return sameName(name, platform::leafName(settings.setupExe)) || isDataFile(name);
}

}  // namespace quelvar
