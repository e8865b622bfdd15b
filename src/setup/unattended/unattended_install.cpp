// The unattended install: the answer file checked, the machine's turn, the install pipeline.
#include "setup/unattended/unattended_install.hpp"

#include "base/text_format.hpp"
#include "platform/account.hpp"
#include "platform/console.hpp"
#include "platform/system.hpp"
#include "setup/flows/command_line_uninstall.hpp"
#include "setup/flows/install.hpp"
#include "setup/flows/operation_gate.hpp"
#include "setup/flows/pipeline_steps.hpp"
#include "setup/flows/repeat_install.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"
#include "setup/unattended/answer_file.hpp"
#include "setup/unattended/answer_file_access.hpp"
#include "setup/unattended/console_progress.hpp"

namespace quelvar {
namespace {

constexpr std::string_view kRecusado = "Arquivo de respostas recusado";

// The answers, once the file has shown that only administrators can read or change it. What is
// judged is what is read: both go through one handle that nobody else may write through.
Result<InstallChoices> respostasProtegidas(const std::string& path) {
    auto file = platform::readSecretFile(path, kMaiorArquivoDeRespostas);
    if (!file)
        return fail(wrapError("nao consegui ler %s: %w", path, file.error()));
    const auto runningUser = platform::processUserSid();
    if (!runningUser)
        return fail(wrapError("nao consegui saber qual conta executa o instalador: %w",
                              runningUser.error()));
    if (const auto others = quemMaisAcessa(file->access, *runningUser); !others.empty())
        return fail(comoProtegerORespostas(path, others));
    auto answers = leRespostas(file->content);
    if (!answers)
        return fail(wrapError("%s: %w", path, answers.error()));
    return answers;
}

}  // namespace

int instalaSemAssistente(const std::string& answersPath) {
    (void)platform::connectParentOutput();
    const Layout& settings = layout();
    setupLogf(
        "──── QuelvarSetup %s — instalacao sem assistente (agente a instalar: %s · "
        "maquina: %s) ────",
        settings.setupVersion, settings.agentVersion, platform::physicalHostName().value_or(""));
    ConsoleProgress progress;

    // Before anything changes, the machine included: a refused file leaves it as it was.
    auto answers = respostasProtegidas(answersPath);
    if (!answers) {
        progress.failed(kRecusado, answers.error().text(), FailureClass::kInvalidInput);
        return progress.exitCode();
    }
    // Held until the program ends, like every operation's turn.
    auto turn = tomaTravaDaMaquina();
    if (!turn) {
        refuseConcurrentOperation(progress, turn.error());
        return progress.exitCode();
    }
    // Without a person, the install is the machine's: the agent starts at boot, once for the
    // machine, and the tray at every user's logon.
    InstallChoices choices = std::move(*answers);
    choices.autostartParaTodos = true;
    // Run again on a host (a tool's retry, a script at every boot), it keeps that host.
    const std::optional<InstalacaoExistente> existente = instalacaoExistente(turn->pegada);
    switch (decideRepeticao(existente, choices.Email)) {
        case Repeticao::kInstalar:
            runInstall(choices, progress, turn->pegada);
            break;
        case Repeticao::kManter:
            runKeepInstall(choices, *existente, turn->pegada, progress);
            break;
        case Repeticao::kOutraConta:
            progress.failed("Esta maquina ja e host de outra conta",
                            sprintf("o host %s foi registrado por outra conta Quelvar; nada foi "
                                    "alterado. Para instalar a maquina nesta conta, remova-a "
                                    "antes com /uninstall /quiet",
                                    existente->config.HostID),
                            FailureClass::kRefused);
            break;
    }
    return progress.exitCode();
}

}  // namespace quelvar
