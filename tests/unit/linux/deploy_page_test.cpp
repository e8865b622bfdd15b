// The command lines that docs/deploy.md gives the deployment tools, read as the program reads
// them. Every run of QuelvarSetup.exe in a code block, and every command that a table gives a
// tool to run (an install, uninstall or repair command or program), is meant to run without a
// person: each must be the unattended run its one verb names. A wizard there would wait for a
// person nobody sent; a refusal would fail every machine the page is pasted into.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "setup/unattended/command_line.hpp"
#include "support/command_words.hpp"
#include "support/temp_dir.hpp"
#include "support/trim.hpp"

namespace quelvar {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct Comando {
    int linha;
    std::string texto;
    std::vector<std::string> args;
};

// The arguments the program gets from a line of a shell, a script or a playbook that runs it;
// none when the line does not run it (a copy of the file, a path in a playbook).
std::optional<std::vector<std::string>> argumentosDe(std::string line) {
    // Ansible's "{{ name }}" is one value, whatever its blanks.
    line = std::regex_replace(line, std::regex(R"(\{\{[^}]*\}\})"), "VAR");
    std::smatch yamlKey;
    if (std::regex_match(line, yamlKey, std::regex(R"(\s*(?:- )?([A-Za-z_][\w.]*):\s+(.*))"))) {
        const std::string key = yamlKey[1];
        std::string value = yamlKey[2];
        if (key == "path" || key == "src" || key == "dest")
            return std::nullopt;
        // win_package's "arguments" are the program's, named by its "path".
        if (key == "arguments")
            return test::palavrasDaLinha(value);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        line = value;
    }
    const auto words = test::palavrasDaLinha(line, /*aspasSimples=*/true);
    if (words.empty())
        return std::nullopt;
    static const std::set<std::string> kFileCommands = {
        "copy", "move", "del", "rd", "md", "icacls", "copy-item", "remove-item", "new-item"};
    if (kFileCommands.contains(lower(words.front())))
        return std::nullopt;
    // The package manager's --override is the whole of the program's command line.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "--override")
            return test::palavrasDaLinha(words[i + 1]);
    }
    const auto program = std::find_if(words.begin(), words.end(), [](const std::string& word) {
        return lower(word).ends_with("quelvarsetup.exe");
    });
    if (program == words.end())
        return std::nullopt;
    std::vector<std::string> args;
    auto next = program + 1;
    if (next != words.end() && lower(*next) == "-argumentlist") {
        // PowerShell's list: 'a', 'b', 'c'
        for (++next; next != words.end(); ++next) {
            std::string item = *next;
            const bool more = item.ends_with(',');
            if (more)
                item.pop_back();
            args.push_back(item);
            if (!more)
                break;
        }
        return args;
    }
    for (; next != words.end(); ++next) {
        // A pipe, a redirection or the next command ends the program's arguments.
        if (std::regex_match(*next, std::regex(R"([|&<>].*|\d>.*)")))
            break;
        args.push_back(*next);
    }
    return args;
}

std::vector<Comando> comandosDaPagina() {
    const std::string text = test::slurp(std::string(QUELVAR_SOURCE_DIR) + "/docs/deploy.md");
    EXPECT_FALSE(text.empty());
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    bool inCode = false;
    std::vector<Comando> found;
    const auto add = [&](const std::string& command) {
        if (auto args = argumentosDe(command))
            found.push_back({number, test::trim(command), std::move(*args)});
    };
    while (std::getline(lines, line)) {
        ++number;
        const std::string content = test::trim(line);
        if (content.starts_with("```")) {
            inCode = !inCode;
            continue;
        }
        if (inCode) {
            const std::string first = lower(content.substr(0, content.find(' ')));
            if (first != "rem" && first != "::" && !content.starts_with("#"))
                add(content);
            continue;
        }
        // "| Uninstall command | `QuelvarSetup.exe /uninstall /quiet` |"
        if (!content.starts_with("|"))
            continue;
        const auto second = content.find('|', 1);
        const std::string field = lower(test::trim(content.substr(1, second - 1)));
        if (second == std::string::npos ||
            !(field.ends_with("command") || field.ends_with("program")))
            continue;
        std::smatch code;
        std::string rest = content.substr(second);
        while (std::regex_search(rest, code, std::regex("`([^`]*)`"))) {
            add(code[1]);
            rest = code.suffix();
        }
    }
    EXPECT_FALSE(inCode) << "a code block of docs/deploy.md is not closed";
    return found;
}

// The switch's name as the program compares it: without "/", "-" or "--", in lower case.
std::string nomeDaChave(const std::string& arg) {
    std::string name = arg;
    if (name.starts_with("--"))
        name.erase(0, 2);
    else if (name.starts_with('/') || name.starts_with('-'))
        name.erase(0, 1);
    else
        return "";
    return lower(name);
}

TEST(DeployPage, EveryCommandItGivesAToolIsTheUnattendedRunItNames) {
    const struct {
        const char* verbo;
        Modo modo;
    } verbos[] = {
        {"install", Modo::kInstalacaoSemAssistente},
        {"update", Modo::kAtualizacaoSemAssistente},
        {"repair", Modo::kReparoSemAssistente},
        // A tool's uninstall: a message box would hold it until somebody came.
        {"uninstall", Modo::kDesinstalacaoSilenciosa},
    };
    std::set<std::string> shown;
    for (const Comando& comando : comandosDaPagina()) {
        SCOPED_TRACE("docs/deploy.md:" + std::to_string(comando.linha) + ": " + comando.texto);
        std::vector<std::size_t> named;
        bool log = false;
        for (const std::string& arg : comando.args) {
            const std::string name = nomeDaChave(arg);
            log = log || name == "log";
            for (std::size_t i = 0; i < std::size(verbos); ++i) {
                if (name == verbos[i].verbo)
                    named.push_back(i);
            }
        }
        if (named.size() != 1) {
            ADD_FAILURE() << "names no run, or more than one";
            continue;
        }
        const auto& verbo = verbos[named.front()];
        shown.insert(verbo.verbo);

        const LinhaDeComando pedido = leLinhaDeComando(comando.args);
        EXPECT_EQ(pedido.modo, verbo.modo) << pedido.problema;
        if (pedido.modo == Modo::kInstalacaoSemAssistente) {
            EXPECT_FALSE(pedido.arquivoDeRespostas.empty());
        }
        if (log) {
            EXPECT_FALSE(pedido.arquivoDeLog.empty());
        }
    }
    // The page shows the tools each run; a command the reading missed would be missing here.
    for (const auto& verbo : verbos)
        EXPECT_TRUE(shown.contains(verbo.verbo)) << "no /" << verbo.verbo << " on the page";
}

}  // namespace
}  // namespace quelvar
