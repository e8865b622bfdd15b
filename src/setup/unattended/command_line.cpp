// Telling the program's modes apart.
#include "setup/unattended/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "setup/layout/layout.hpp"
#include "setup/removal/uninstall.hpp"

namespace quelvar {
namespace {

std::string_view semBrancos(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

// The switch's name ("install" for "/INSTALL", "-install" or "--install"); none for an
// argument that is not a switch.
std::optional<std::string> nomeDaChave(std::string_view arg) {
    std::string_view text = semBrancos(arg);
    if (text.starts_with("--"))
        text.remove_prefix(2);
    else if (text.starts_with('/') || text.starts_with('-'))
        text.remove_prefix(1);
    else
        return std::nullopt;
    std::string name(text);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool tem(const std::vector<std::string>& args, std::initializer_list<std::string_view> nomes) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& arg) {
        const auto name = nomeDaChave(arg);
        return name && std::find(nomes.begin(), nomes.end(), *name) != nomes.end();
    });
}

}  // namespace

LinhaDeComando leLinhaDeComando(const std::vector<std::string>& args) {
    if (ModoUninstall(args)) {
        return {.modo = tem(args, {"quiet", "silent"}) ? Modo::kDesinstalacaoSilenciosa
                                                       : Modo::kDesinstalacao};
    }
    if (tem(args, {"?", "help", "h"}))
        return {.modo = Modo::kAjuda};
    if (!tem(args, {"install"}))
        return {};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (nomeDaChave(args[i]) != "answers")
            continue;
        const std::string_view file = i + 1 < args.size() ? semBrancos(args[i + 1]) : "";
        if (file.empty() || nomeDaChave(file))
            break;
        return {.modo = Modo::kInstalacaoSemAssistente, .arquivoDeRespostas = std::string(file)};
    }
    return {.modo = Modo::kInvalido,
            .problema = "/install precisa do arquivo de respostas: /install /answers <arquivo>"};
}

std::string textoDeAjuda() {
    return "QuelvarSetup: instala o agente Quelvar neste computador.\n"
           "\n"
           "  QuelvarSetup.exe                           abre o assistente no navegador\n"
           "  QuelvarSetup.exe /install /answers ARQUIVO instala sem assistente, com as respostas\n"
           "                                             do arquivo JSON (so administradores e\n"
           "                                             SYSTEM podem le-lo ou altera-lo)\n"
           "  QuelvarSetup.exe /uninstall                remove o Quelvar (mensagem no fim)\n"
           "  QuelvarSetup.exe /uninstall /quiet         remove o Quelvar sem mensagem\n"
           "  QuelvarSetup.exe /?                        mostra esta ajuda\n"
           "\n"
           "Codigos de saida: 0 concluido; 1603 falhou (veja o log); 1618 outra operacao do\n"
           "instalador em andamento, tente mais tarde; 1639 linha de comando invalida.\n"
           "Log: " +
           layout().setupLogPath + "\n";
}

}  // namespace quelvar
