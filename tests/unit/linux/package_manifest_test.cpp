// The package manager's manifest (packaging/winget/) against what the program writes: the
// package manager finds an installed package only through the Add/Remove Programs entry, so the
// manifest's product code, name, publisher and version must be the entry's. Its return codes
// must be the ones docs/deploy.md explains. The files are read from the source tree, which only
// the native build has at hand.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "setup/footprint/registry.hpp"
#include "setup/layout/layout.hpp"
#include "support/command_recorder.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

const std::string kSourceDir = QUELVAR_SOURCE_DIR;
const std::string kManifestDir = kSourceDir + "/packaging/winget/";
const std::vector<std::string> kManifests = {
    "Quelvar.QuelvarSetup.yaml",
    "Quelvar.QuelvarSetup.installer.yaml",
    "Quelvar.QuelvarSetup.locale.en-US.yaml",
};

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::size_t indentOf(const std::string& line) {
    return line.find_first_not_of(' ');
}

// Every "Key: value" of the manifests, at any depth (a list item's "- " is dropped), with its
// quotes removed. Comments and the lines of block scalars ("|", "|-", ">") are skipped.
std::multimap<std::string, std::string> manifestValues() {
    std::multimap<std::string, std::string> values;
    for (const std::string& name : kManifests) {
        const std::string text = test::slurp(kManifestDir + name);
        EXPECT_FALSE(text.empty()) << kManifestDir + name;
        std::istringstream lines(text);
        std::string line;
        std::size_t blockIndent = std::string::npos;  // set while inside a block scalar
        while (std::getline(lines, line)) {
            const std::string content = trim(line);
            if (blockIndent != std::string::npos) {
                if (content.empty() || indentOf(line) > blockIndent)
                    continue;
                blockIndent = std::string::npos;
            }
            if (content.empty() || content.front() == '#')
                continue;
            std::string entry = content.starts_with("- ") ? content.substr(2) : content;
            const auto colon = entry.find(": ");
            if (colon == std::string::npos)
                continue;
            const std::string key = entry.substr(0, colon);
            std::string value = trim(entry.substr(colon + 2));
            if (value == "|" || value == "|-" || value == ">" || value == ">-") {
                blockIndent = indentOf(line);
                continue;
            }
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            values.emplace(key, value);
        }
    }
    return values;
}

std::vector<std::string> valuesOf(const std::multimap<std::string, std::string>& values,
                                  const std::string& key) {
    std::vector<std::string> found;
    for (auto [it, end] = values.equal_range(key); it != end; ++it)
        found.push_back(it->second);
    return found;
}

// Each value `key` has in the manifests (there must be at least one) equals `expected`.
void expectEverywhere(const std::multimap<std::string, std::string>& values, const std::string& key,
                      const std::string& expected) {
    const auto found = valuesOf(values, key);
    EXPECT_FALSE(found.empty()) << key << " is in no manifest";
    for (const std::string& value : found)
        EXPECT_EQ(value, expected) << key;
}

// The value names and data of the "reg add" commands that registraUninstall issues, which must
// all write one key.
std::map<std::string, std::string> writtenEntry() {
    test::ScopedLayout keptLayout;
    test::TempDir dir;
    layout().quelvarDir = dir.file("Quelvar");
    layout().dataDir = dir.file("ProgramData/Quelvar");
    layout().setupLogPath = dir.file("ProgramData/Quelvar/setup.log");
    layout().setupExe = dir.file("Quelvar/QuelvarSetup.exe");
    test::CommandRecorder commands;
    EXPECT_TRUE(registraUninstall().has_value());

    const std::string prefix = "reg add " + layout().uninstallRegKey + " /v ";
    std::map<std::string, std::string> entry;
    for (const std::string& line : commands.lines()) {
        if (!line.starts_with("reg add "))
            continue;
        EXPECT_TRUE(line.starts_with(prefix)) << line;
        const auto nameEnd = line.find(" /t ", prefix.size());
        const auto dataStart = line.find(" /d ", nameEnd);
        const auto dataEnd = line.rfind(" /f");
        if (!line.starts_with(prefix) || nameEnd == std::string::npos ||
            dataStart == std::string::npos || dataEnd == std::string::npos || dataEnd < dataStart)
            continue;
        entry[line.substr(prefix.size(), nameEnd - prefix.size())] =
            line.substr(dataStart + 4, dataEnd - dataStart - 4);
    }
    return entry;
}

TEST(PackageManifest, DescribesTheEntryTheProgramWrites) {
    const auto values = manifestValues();
    const auto entry = writtenEntry();
    ASSERT_TRUE(entry.contains("DisplayName") && entry.contains("DisplayVersion") &&
                entry.contains("Publisher"))
        << testing::PrintToString(entry);

    // The product code is the name of the entry's key.
    const std::string& key = layout().uninstallRegKey;
    expectEverywhere(values, "ProductCode", key.substr(key.rfind('\\') + 1));
    // The installed version the package manager reads is the package's version.
    expectEverywhere(values, "DisplayVersion", entry.at("DisplayVersion"));
    expectEverywhere(values, "PackageVersion", entry.at("DisplayVersion"));
    expectEverywhere(values, "DisplayName", entry.at("DisplayName"));
    expectEverywhere(values, "Publisher", entry.at("Publisher"));
    // The entry is the machine's (HKLM), and the program an installer of its own.
    expectEverywhere(values, "Scope", "machine");
    expectEverywhere(values, "InstallerType", "exe");
}

// The codes in the "Exit codes" section's table of docs/deploy.md.
std::set<std::string> documentedExitCodes() {
    const std::string text = test::slurp(kSourceDir + "/docs/deploy.md");
    EXPECT_FALSE(text.empty());
    std::istringstream lines(text);
    std::string line;
    bool inSection = false;
    std::set<std::string> codes;
    while (std::getline(lines, line)) {
        if (line.starts_with("## ")) {
            inSection = trim(line) == "## Exit codes";
            continue;
        }
        if (!inSection || !line.starts_with("| "))
            continue;
        const std::string cell = trim(line.substr(1, line.find('|', 1) - 1));
        if (!cell.empty() && cell.find_first_not_of("0123456789") == std::string::npos)
            codes.insert(cell);
    }
    return codes;
}

TEST(PackageManifest, ItsReturnCodesAreDocumented) {
    const auto codes = valuesOf(manifestValues(), "InstallerReturnCode");
    EXPECT_FALSE(codes.empty());
    const auto documented = documentedExitCodes();
    EXPECT_TRUE(documented.contains("0")) << "no exit code table found in docs/deploy.md";
    for (const std::string& code : codes)
        EXPECT_TRUE(documented.contains(code)) << code << " is not in docs/deploy.md's table";
}

}  // namespace
}  // namespace quelvar
