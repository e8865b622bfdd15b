// The package manager's manifest (packaging/winget/) against what the program writes and reads:
// the package manager finds an installed package only through the Add/Remove Programs entry, so
// the manifest's product code, name, publisher and version must be the entry's; the command lines
// it builds from the manifest's switches must be runs the program knows; its return codes must be
// the ones docs/deploy.md explains. The files are read from the source tree, which only the
// native build has at hand.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "setup/flows/exit_codes.hpp"
#include "setup/footprint/registry.hpp"
#include "setup/layout/layout.hpp"
#include "setup/unattended/command_line.hpp"
#include "support/command_recorder.hpp"
#include "support/command_words.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"
#include "support/trim.hpp"

namespace quelvar {
namespace {

const std::string kSourceDir = QUELVAR_SOURCE_DIR;
const std::string kManifestDir = kSourceDir + "/packaging/winget/";
const std::vector<std::string> kManifests = {
    "Quelvar.QuelvarSetup.yaml",
    "Quelvar.QuelvarSetup.installer.yaml",
    "Quelvar.QuelvarSetup.locale.en-US.yaml",
};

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
            const std::string content = test::trim(line);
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
            std::string value = test::trim(entry.substr(colon + 2));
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

// The one value `key` has in the manifests, or none.
std::string onlyValueOf(const std::multimap<std::string, std::string>& values,
                        const std::string& key) {
    const auto found = valuesOf(values, key);
    EXPECT_LE(found.size(), 1u) << key;
    return found.empty() ? std::string() : found.front();
}

std::string joined(std::initializer_list<std::string> parts) {
    std::string line;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        if (!line.empty())
            line += ' ';
        line += part;
    }
    return line;
}

// The command lines the package manager builds from the installer switches, as it builds them:
// the switch of its default, silent mode (SilentWithProgress, else Silent), then Log with its own
// log file for <LOGPATH> on every run, then Custom, then Upgrade on an upgrade. A repair by the
// installer takes Repair after Log instead; one by the uninstaller appends Repair to the entry's
// UninstallString; one by "modify" runs the entry's ModifyPath. Each must be what its command
// means to a person, never a refusal: every machine would fail it.
TEST(PackageManifest, ItsSwitchesAreRunsTheProgramKnows) {
    const auto values = manifestValues();
    const std::string logFile =
        R"(C:\Users\Ana Maria\AppData\Local\Temp\WinGet\Quelvar.QuelvarSetup.2.0.9.log)";
    std::string log = onlyValueOf(values, "Log");
    if (const auto token = log.find("<LOGPATH>"); token != std::string::npos)
        log.replace(token, std::string_view("<LOGPATH>").size(), logFile);
    std::string experience = onlyValueOf(values, "SilentWithProgress");
    if (experience.empty())
        experience = onlyValueOf(values, "Silent");
    const std::string install = joined({experience, log, onlyValueOf(values, "Custom")});

    std::string repair;
    const std::string repairBehavior = onlyValueOf(values, "RepairBehavior");
    if (repairBehavior == "installer") {
        repair = joined({experience, log, onlyValueOf(values, "Repair")});
    } else if (repairBehavior == "uninstaller") {
        const auto uninstall = test::palavrasDaLinha(writtenEntry().at("UninstallString"));
        for (std::size_t i = 1; i < uninstall.size(); ++i)
            repair = joined({repair, uninstall[i]});
        repair = joined({repair, onlyValueOf(values, "Repair")});
    } else {
        ADD_FAILURE() << "RepairBehavior \"" << repairBehavior
                      << "\" runs no command line of the program's: the entry has no ModifyPath";
    }

    const struct {
        const char* run;
        std::string line;
        Modo modo;
    } runs[] = {
        // A plain "winget install": the person who typed it gets the wizard. An install without
        // a person names its answers file with --override, which replaces all of these.
        {"install", install, Modo::kAssistente},
        {"upgrade", joined({install, onlyValueOf(values, "Upgrade")}),
         Modo::kAtualizacaoSemAssistente},
        {"repair", repair, Modo::kReparoSemAssistente},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.run) + ": " + run.line);
        const LinhaDeComando pedido = leLinhaDeComando(test::palavrasDaLinha(run.line));
        EXPECT_EQ(pedido.modo, run.modo) << pedido.problema;
        // The package manager shows its log file when a run fails: the program's lines must be
        // there.
        EXPECT_EQ(pedido.arquivoDeLog, logFile);
    }
}

// scripts/release names the published program's address after the build's project version; the
// program calls itself by layout().setupVersion in every log and in the wizard. One number.
TEST(PackageManifest, TheAddressesVersionIsTheOneTheProgramGivesItself) {
    const std::string cmake = test::slurp(kSourceDir + "/CMakeLists.txt");
    const std::string marker = "project(QuelvarSetup VERSION ";
    const auto start = cmake.find(marker);
    ASSERT_NE(start, std::string::npos) << "no project version in CMakeLists.txt";
    const auto end = cmake.find_first_of(" )", start + marker.size());
    EXPECT_EQ(cmake.substr(start + marker.size(), end - start - marker.size()),
              layout().setupVersion);
}

// The rows of the "Exit codes" section's table of docs/deploy.md, by code: each row's cells.
std::map<int, std::vector<std::string>> documentedExitCodes() {
    const std::string text = test::slurp(kSourceDir + "/docs/deploy.md");
    EXPECT_FALSE(text.empty());
    std::istringstream lines(text);
    std::string line;
    bool inSection = false;
    std::map<int, std::vector<std::string>> rows;
    while (std::getline(lines, line)) {
        if (line.starts_with("## ")) {
            inSection = test::trim(line) == "## Exit codes";
            continue;
        }
        if (!inSection || !line.starts_with("| "))
            continue;
        std::vector<std::string> cells;
        for (std::size_t at = 1, end; (end = line.find('|', at)) != std::string::npos; at = end + 1)
            cells.push_back(test::trim(line.substr(at, end - at)));
        if (!cells.empty() && !cells[0].empty() &&
            cells[0].find_first_not_of("0123456789") == std::string::npos)
            rows[std::stoi(cells[0])] = cells;
    }
    return rows;
}

// The manifest's ExpectedReturnCodes: each code's ReturnResponse, in the order they are listed.
std::map<int, std::string> manifestReturnCodes() {
    const auto values = manifestValues();
    const auto codes = valuesOf(values, "InstallerReturnCode");
    const auto responses = valuesOf(values, "ReturnResponse");
    EXPECT_EQ(codes.size(), responses.size()) << "each return code needs its response";
    std::map<int, std::string> declared;
    for (std::size_t i = 0; i < codes.size() && i < responses.size(); ++i)
        EXPECT_TRUE(declared.emplace(std::stoi(codes[i]), responses[i]).second) << codes[i];
    return declared;
}

// The program's table, the page and the manifest say the same of every exit code: its name, and
// the response a package manager gives it (none, for the code the manifest leaves unmapped). A
// Unix parent under Wine sees only the low 8 bits, so those differ too, from success and from
// the statuses the tests give a run they cut off (86, 87).
TEST(PackageManifest, TheProgramThePageAndTheManifestAgreeOnEveryExitCode) {
    const auto documented = documentedExitCodes();
    const auto declared = manifestReturnCodes();
    ASSERT_TRUE(documented.contains(0)) << "no exit code table found in docs/deploy.md";
    std::set<int> lowBytes = {0, 86, 87};
    std::set<int> inTable;
    for (const CodigoDeSaida& row : kCodigosDeSaida) {
        SCOPED_TRACE(row.codigo);
        EXPECT_TRUE(inTable.insert(row.codigo).second) << "listed twice";
        EXPECT_TRUE(lowBytes.insert(row.codigo & 0xFF).second)
            << "low 8 bits " << (row.codigo & 0xFF) << " are another status's";
        EXPECT_EQ(codigoDaFalha(row.classe), row.codigo);
        const auto page = documented.find(row.codigo);
        ASSERT_NE(page, documented.end()) << "not in docs/deploy.md's table";
        ASSERT_GE(page->second.size(), 4u);
        EXPECT_EQ(page->second[1], row.nome);
        if (row.resposta.empty()) {
            EXPECT_FALSE(declared.contains(row.codigo)) << "the manifest maps it";
            EXPECT_EQ(page->second[3], "(unmapped)");
        } else {
            ASSERT_TRUE(declared.contains(row.codigo)) << "not in the manifest";
            EXPECT_EQ(declared.at(row.codigo), row.resposta);
            EXPECT_EQ(page->second[3], row.resposta);
        }
    }
    // Nothing the page or the manifest names is a code the program does not give.
    for (const auto& [code, cells] : documented)
        EXPECT_TRUE(code == kConcluido || inTable.contains(code)) << code << " in docs/deploy.md";
    for (const auto& [code, response] : declared)
        EXPECT_TRUE(inTable.contains(code)) << code << " in the manifest";
    // Every class has its row; the unclassified one is the generic failure.
    EXPECT_EQ(codigoDaFalha(FailureClass::kUnclassified), kFalhou);
    for (const FailureClass kind :
         {FailureClass::kUnreachable, FailureClass::kRefused, FailureClass::kBusy,
          FailureClass::kInvalidInput, FailureClass::kDiskFull, FailureClass::kBadSignature})
        EXPECT_NE(codigoDaFalha(kind), kFalhou) << static_cast<int>(kind);
}

}  // namespace
}  // namespace quelvar
