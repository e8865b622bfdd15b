// Telling the program's modes apart.
#include "setup/unattended/command_line.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <span>
#include <string_view>

#include "base/text_format.hpp"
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
    return asciiLower(text);
}

bool tem(const std::vector<std::string>& args, std::span<const std::string_view> nomes) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& arg) {
        const auto name = nomeDaChave(arg);
        return name && std::find(nomes.begin(), nomes.end(), *name) != nomes.end();
    });
}

bool tem(const std::vector<std::string>& args, std::initializer_list<std::string_view> nomes) {
    return tem(args, std::span(nomes.begin(), nomes.size()));
}

// The value after a switch that takes one ("/answers <file>"): none when the switch is absent;
// empty when it is there without a value (the end, or another switch, follows it).
std::optional<std::string> valorDe(const std::vector<std::string>& args, std::string_view nome) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (nomeDaChave(args[i]) != nome)
            continue;
        const std::string_view value = i + 1 < args.size() ? semBrancos(args[i + 1]) : "";
        if (value.empty() || nomeDaChave(value))
            return std::string();
        return std::string(value);
    }
    return std::nullopt;
}

// What other installers and their tools pass to ask for no window: a package manager that
// knows no switch of ours, or an administrator's habit. "/answers" belongs here too: an answer
// file says a person is not expected.
constexpr std::array<std::string_view, 14> kChavesDeSilencio = {
    "s",          "silent",           "quiet",     "q",   "qn",         "qb-",    "qn+", "passive",
    "verysilent", "suppressmsgboxes", "norestart", "sp-", "unattended", "answers"};

constexpr std::string_view kComoPedir =
    "para instalar sem assistente use /install /answers <arquivo>; para atualizar, /update; "
    "para reparar, /repair; para remover, /uninstall /quiet";

}  // namespace

LinhaDeComando leLinhaDeComando(const std::vector<std::string>& args) {
    LinhaDeComando pedido;
    pedido.semPessoa =
        tem(args, kChavesDeSilencio) || tem(args, {"install", "update", "repair", "log"});
    const auto recusa = [&](std::string problema) {
        pedido.modo = Modo::kInvalido;
        pedido.problema = std::move(problema);
        return pedido;
    };
    if (tem(args, {"?", "help", "h"}) && !ModoUninstall(args))
        return {.modo = Modo::kAjuda};
    // Read before the modes, so that every one of them, the uninstall too, copies its lines.
    if (const auto log = valorDe(args, "log")) {
        if (log->empty())
            return recusa("/log precisa do arquivo: /log <arquivo>");
        pedido.arquivoDeLog = *log;
    }
    if (ModoUninstall(args)) {
        // Whatever form of silence a tool uses: a box would hold it until somebody came.
        pedido.modo = tem(args, {"quiet", "silent", "s", "q", "qn", "verysilent", "passive"})
                          ? Modo::kDesinstalacaoSilenciosa
                          : Modo::kDesinstalacao;
        return pedido;
    }
    if (tem(args, {"install"})) {
        const auto answers = valorDe(args, "answers");
        if (!answers || answers->empty()) {
            return recusa("/install precisa do arquivo de respostas: /install /answers <arquivo>");
        }
        pedido.modo = Modo::kInstalacaoSemAssistente;
        pedido.arquivoDeRespostas = *answers;
        return pedido;
    }
    if (tem(args, {"update"})) {
        pedido.modo = Modo::kAtualizacaoSemAssistente;
        return pedido;
    }
    if (tem(args, {"repair"})) {
        pedido.modo = Modo::kReparoSemAssistente;
        return pedido;
    }
    // Silence asked for, and nothing to do silently: a wizard here would wait for a person
    // nobody sent, and the tool that started it with it.
    if (tem(args, kChavesDeSilencio))
        return recusa("nada a fazer sem o assistente: " + std::string(kComoPedir));
    return pedido;
}

std::string pedidoSemAssistente() {
    return "ninguem esta conectado para usar o assistente: " + std::string(kComoPedir);
}

std::string textoDeAjuda() {
    return "QuelvarSetup: instala o agente Quelvar neste computador.\n"
           "\n"
           "  QuelvarSetup.exe                           abre o assistente no navegador\n"
           "  QuelvarSetup.exe /install /answers ARQUIVO instala sem assistente, com as respostas\n"
           "                                             do arquivo JSON (so administradores e\n"
           "                                             SYSTEM podem le-lo ou altera-lo)\n"
           "  QuelvarSetup.exe /update                   atualiza os programas do agente\n"
           "  QuelvarSetup.exe /repair                   inicia de novo o agente instalado e\n"
           "                                             espera o servico ve-lo online\n"
           "  QuelvarSetup.exe /uninstall                remove o Quelvar (mensagem no fim)\n"
           "  QuelvarSetup.exe /uninstall /quiet         remove o Quelvar sem mensagem\n"
           "  QuelvarSetup.exe /?                        mostra esta ajuda\n"
           "\n"
           "  /log ARQUIVO (com qualquer um acima)      copia as linhas desta execucao no\n"
           "                                             ARQUIVO, alem do log de sempre\n"
           "\n"
           "Codigos de saida: 0 concluido; 1603 falhou (veja o log); 1618 outra operacao do\n"
           "instalador em andamento, tente mais tarde; 1639 linha de comando invalida.\n"
           "Log: " +
           layout().setupLogPath + "\n";
}

}  // namespace quelvar
