// The repeated install: the host kept, the installation made whole.
#include "setup/flows/repeat_install.hpp"

#include "base/text_format.hpp"
#include "platform/placement.hpp"
#include "platform/processes.hpp"
#include "setup/agent/verified_start.hpp"
#include "setup/flows/pipeline_steps.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/footprint/autostart.hpp"
#include "setup/footprint/boot_start.hpp"
#include "setup/footprint/directories.hpp"
#include "setup/footprint/held_footprint.hpp"
#include "setup/footprint/image_options.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/footprint/placed_programs.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"
#include "setup/service/account.hpp"
#include "setup/service/connection.hpp"
#include "setup/service/downloads.hpp"

namespace quelvar {
namespace {

// Matches on the agent's full path from the layout, so a process started from any other folder
// does not count as the agent running.
bool agenteEmExecucao() {
    return !platform::processesRunningFrom({layout().agent().path}).empty();
}

}  // namespace

// Each program goes through the checks in order and stops at the first one it fails, so it yields
// at most one entry. An empty list means every program passed.
std::vector<ProgramaARepor> programasParaRepor(const PegadaSegura& pegada) {
    std::vector<ProgramaARepor> faltam;
    for (const AgentProgram& program : layout().agentPrograms) {
        const auto falta = [&](std::string porque) {
            faltam.push_back(
                {.nome = program.image(), .porque = sprintf("%s (%s)", program.name, porque)});
        };
        // The null test comes first because the path is read from the held folder. The parent
        // comparison makes sure that the leaf name looked up below, through that folder, means the
        // same place as the program's full path.
        if (!pegada.instalacao || !pegada.instalacaoNossa ||
            platform::parentDirectory(program.path) != pegada.instalacao->path()) {
            falta("fora de uma pasta de instalacao deste programa");
            continue;
        }
        if (pegada.instalacao->entryType(platform::leafName(program.path)) !=
            platform::EntryType::other) {
            falta("nao e um arquivo");
            continue;
        }
        // One open file serves both checks below, so the placement answer and the signature answer
        // are about the same file, even if the name is pointed elsewhere in between.
        auto held = platform::HeldFile::open(program.path);
        if (!held) {
            falta(held.error().text());
            continue;
        }
        if (!ehProgramaColocado(*held, program.path)) {
            falta("nao foi colocado por este programa");
            continue;
        }
        if (Status signed_ = verificaAssinatura(*held); !signed_)
            falta(signed_.error().text());
    }
    return faltam;
}

// The order matters: without a host there is no account to compare. With "ANA" noted and "ana"
// given, both sides lower to "ana" and the host is kept; "rui" gives kOutraConta.
Repeticao decideRepeticao(const std::optional<InstalacaoExistente>& existente,
                          std::string_view email) {
    if (!existente || existente->config.HostID.empty())
        return Repeticao::kInstalar;
    if (existente->conta && asciiLower(*existente->conta) != asciiLower(email))
        return Repeticao::kOutraConta;
    return Repeticao::kManter;
}

// A missing data folder, an unreadable configuration, an empty HostID and an untrusted
// configuration all come back as nullopt, which decideRepeticao turns into kInstalar.
std::optional<InstalacaoExistente> instalacaoExistente(const PegadaSegura& pegada) {
    if (!pegada.dados)
        return std::nullopt;
    auto config = loadConfig(*pegada.dados);
    if (!config || config->HostID.empty())
        return std::nullopt;
    // Tested after the HostID, so the log line appears only when there really is a host being set
    // aside.
    if (!pegada.configuracaoConfiavel) {
        setupLogf(
            "[install] a configuracao encontrada nao e desta instalacao (%s): o host %s nao "
            "e mantido, a instalacao e feita de novo",
            pegada.porQueNaoConfiavel, config->HostID);
        return std::nullopt;
    }
    InstalacaoExistente existente{.config = std::move(*config)};
    // Three layers are peeled: the read result, the optional note and the text itself. If any is
    // missing or empty, conta stays unset and decideRepeticao skips the account comparison.
    if (auto conta = contaAnotada(); conta && *conta && !(*conta)->empty())
        existente.conta = **conta;
    return existente;
}

// Login and the host check come first, so a refusal by either ends the run before any folder,
// program or autostart value is touched.
void runKeepInstall(const InstallChoices& answers, const InstalacaoExistente& existente,
                    PegadaSegura& pegada, OperationProgress& progress) {
    const Config& config = existente.config;
    setupLogf("[install] esta maquina ja e o host %s: mantido, sem novo registro", config.HostID);

    progress.step("Autenticando conta...");
    // The token only proves the credentials and goes out of scope here; the later calls about the
    // host use the HostToken from the configuration.
    if (const auto accessToken = apiLogin(answers.Email, answers.Password); !accessToken) {
        return progress.failed("Falha na autenticacao",
                               "nao foi possivel autenticar a conta: " + accessToken.error().text(),
                               accessToken.error().kind());
    }
    progress.step("DONE: Conta autenticada");

    // The service offers no call that names a host's account: what proves the host is this
    // machine's is its own token, still accepted; what ties it to the account is the note the
    // install that registered it left (made now, for an installation from before the note).
    progress.step("Conferindo o host instalado...");
    if (const auto info = fetchHostInfo(config.HostID, config.HostToken); !info) {
        return progress.failed(
            "O servico nao reconhece o host instalado",
            sprintf("o host %s desta maquina nao foi aceito (%v); para registrar a maquina de "
                    "novo, remova-a antes com /uninstall /quiet",
                    config.HostID, info.error()),
            info.error().kind());
    }
    // Noted only once the service has accepted the host. A failure is just a warning: the host
    // stays usable, and a later run finds the account still unnoted and tries again.
    if (!existente.conta) {
        if (auto noted = anotaConta(answers.Email); !noted)
            setupLogf("[install] AVISO: a conta do host nao foi anotada: %v", noted.error());
    }
    progress.step("DONE: Host mantido: " + config.HostID);

    // Kept host, new start: an install for the machine over a user's (or the other way round)
    // changes the account the agents run as, and the folders go over to it.
    const auto conta = contaParaInstalacao(usuarioDoInicio(answers.autostartParaTodos));
    if (!conta) {
        return progress.failed(
            "Nao consegui criar as pastas do Quelvar",
            sprintf("a conta que executa os agentes nao pode ser usada (%v)", conta.error()));
    }
    // Set before the folder steps below, which are not passed the account themselves.
    usaContaNestaExecucao(*conta);
    if (auto adjusted = ajustaPegadaParaConta(pegada); !adjusted)
        return progress.failed("Nao consegui criar as pastas do Quelvar", adjusted.error());
    // The single "C" entry stands in only when the configuration has no DriveConfigs at all; a
    // list that is present but empty is passed on empty.
    if (auto prepared =
            preparaPastasDeChunks(config.DriveConfigs.value_or(std::vector<DriveConfig>{{"C", 0}}));
        !prepared)
        return progress.failed("Nao consegui criar as pastas do Quelvar", prepared.error());
    if (auto noted = anotaContaDosAgentes(*conta); !noted)
        setupLogf("[install] AVISO: a conta dos agentes nao foi anotada: %v", noted.error());

    progress.step("Conferindo binarios...");
    // Checked after the folders were adjusted, since the checks rely on what pegada holds.
    const std::vector<ProgramaARepor> faltam = programasParaRepor(pegada);
    // Decides both the download and, further down, whether a running agent may be left alone. One
    // failing program out of three gives a list of one, and pararEBaixar is still called for the
    // set, without names.
    const bool repostos = !faltam.empty();
    if (repostos) {
        for (const ProgramaARepor& falta : faltam)
            setupLogf("[install] a repor: %s", falta.porque);
        progress.step("Baixando binarios...");
        if (const DownloadOutcome downloaded = pararEBaixar(); downloaded.error)
            return reportDownloadFailure(progress, downloaded);
        progress.step("DONE: Binarios baixados");
    } else {
        progress.step("DONE: Binarios conferidos");
    }

    progress.step("Configurando inicializacao automatica...");
    // Written even when no program was replaced, and before the exits below: with nobody logged
    // on, this is what the next logon starts the agent from.
    escreveAutostart(answers.autostartParaTodos);
    escreveOpcoesDasImagens();
    progress.step("DONE: Inicializacao configurada");

    // Agents started by the boot tasks need no desktop user, so only a logon installation stops
    // here.
    if (!agentesPelaTarefa() && !platform::desktopUserPresent()) {
        progress.step("DONE: Nenhum usuario conectado: o agente sera iniciado no proximo logon");
        concluiInstalacaoNoDisco(progress);
        setupLogf("[install] CONCLUIDO; host %s mantido, o agente inicia no proximo logon",
                  config.HostID);
        return progress.finished("COMPLETE");
    }
    // After a replacement the process check is skipped and the run goes on to start and confirm
    // the agent, so "already running" is reported only for programs that passed every check.
    if (!repostos && agenteEmExecucao()) {
        progress.step("DONE: Agente ja em execucao");
        concluiInstalacaoNoDisco(progress);
        setupLogf("[install] CONCLUIDO; host %s mantido, agente ja em execucao", config.HostID);
        return progress.finished("COMPLETE");
    }
    // Read before the start, so the confirmation can compare with the host's state from before
    // this run's agent could change it. It is optional, and an absent one is passed on as it is.
    const std::optional<hostSnapshot> baseline = readBaseline(config.HostID, config.HostToken);
    if (!streamAgentStart(progress))
        return;
    // Done after the start but before the confirmation: if the connection is not confirmed, the
    // part on disk is already concluded, while a failed start leaves it undone.
    concluiInstalacaoNoDisco(progress);
    if (!streamConnectionConfirmed(progress, config.HostID, config.HostToken, baseline))
        return;
    setupLogf("[install] CONCLUIDO com conexao confirmada; host %s mantido", config.HostID);
    progress.finished("COMPLETE");
}

}  // namespace quelvar
