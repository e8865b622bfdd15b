// The installation: each step of it, in order, on the progress stream.
#include "setup/flows/install.hpp"

#include "base/text_format.hpp"
#include "interruption/interruption_point.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "setup/flows/pipeline_steps.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/footprint/autostart.hpp"
#include "setup/footprint/boot_start.hpp"
#include "setup/footprint/config.hpp"
#include "setup/footprint/directories.hpp"
#include "setup/footprint/held_footprint.hpp"
#include "setup/footprint/image_options.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/inventory/machine_identity.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"
#include "setup/service/account.hpp"
#include "setup/service/connection.hpp"
#include "setup/service/downloads.hpp"
#include "setup/service/speed_test.hpp"

namespace quelvar {
namespace {

// The install's record, with what stands on the machine before anything is touched: an undo
// takes away only what this install adds, and puts back the configuration it replaces.
Result<RegistroDeOperacao> anotaInstalacao(const std::string& hostID, const PegadaSegura& pegada) {
    RegistroDeOperacao registro = novaOperacao(RegistroDeOperacao::kInstalacao);
    registro.hostID = hostID;
    const auto pending = operacaoPendente();
    if (!pending)
        return fail(pending.error());
    if (*pending && (*pending)->operacao == RegistroDeOperacao::kInstalacao &&
        (*pending)->fase == RegistroDeOperacao::kEmCurso) {
        // An earlier attempt that never got its pieces in place (recovery leaves such a record
        // only to a run still alive): what stood before it is what stands before this one, and
        // the configuration kept for it is the one to put back.
        registro.antes = (*pending)->antes;
    } else {
        registro.antes.programas =
            pegada.instalacao &&
            pegada.instalacao->entryType(layout().agent().image()) != platform::EntryType::missing;
        registro.antes.programasUmAUm = true;
        for (const AgentProgram& program : layout().agentPrograms) {
            if (pegada.instalacao &&
                pegada.instalacao->entryType(program.image()) != platform::EntryType::missing)
                registro.antes.programasQueEstavam.push_back(program.image());
        }
        if (pegada.dados && pegada.dados->entryType(configName()) != platform::EntryType::missing) {
            const auto content = pegada.dados->readFile(configName(), kConfigFileLimit);
            if (!content)
                return fail(wrapError("%s: %w", configPath(), content.error()));
            if (auto kept = guardaConfiguracaoAnterior(*content); !kept)
                return fail(kept.error());
            registro.antes.configuracao = true;
        }
        // Where the agents of what stands start, for an undo to put back: a re-install may move
        // them (to the machine's boot tasks, to another user's logon) before it is cut off.
        // Notes that cannot be read name no place, and such an undo leaves the autostart as the
        // install left it.
        if (const auto inicio = inicioAnotado(); !inicio) {
            setupLogf("[install] AVISO: o inicio dos agentes instalados nao pode ser lido: %v",
                      inicio.error());
        } else if (!inicio->como.empty()) {
            registro.antes.inicio = inicio->como;
            registro.antes.usuariosDoInicio = inicio->usuarios;
        }
    }
    if (auto noted = anotaOperacao(registro); !noted)
        return fail(noted.error());
    return registro;
}

}  // namespace

void runInstall(const InstallChoices& choices, OperationProgress& progress, PegadaSegura& pegada) {
    const Layout& settings = layout();
    InstallChoices in = choices;

    if (in.DriveConfigs.empty())
        in.DriveConfigs = {{"C", 50000000000}};
    if (in.Mode.empty())
        in.Mode = "flex";
    if (in.MachineName.empty())
        in.MachineName = hostName();
    const double reservedGB = static_cast<double>(totalReservedBytes(in.DriveConfigs)) / 1e9;

    if (in.Email.empty()) {
        return progress.failed(
            "Sessao expirada",
            "o wizard chegou na instalacao sem e-mail em memoria — volte ao inicio "
            "e faca login novamente");
    }

    progress.step("Autenticando conta...");
    const auto accessToken = apiLogin(in.Email, in.Password);
    if (!accessToken) {
        return progress.failed("Falha na autenticacao",
                               "nao foi possivel autenticar a conta: " + accessToken.error().text(),
                               accessToken.error().kind());
    }

    progress.step("DONE: Conta autenticada");
    progress.step("Testando velocidade da conexao...");
    const auto [upMbps, downMbps] = runSpeedTest();
    if (downMbps > 0 || upMbps > 0) {
        progress.step(
            sprintf("DONE: Velocidade: %.0f Mbps download / %.0f Mbps upload", downMbps, upMbps));
    } else {
        progress.step("DONE: Velocidade nao medida (seguindo)");
    }

    progress.step("Registrando host na rede Quelvar...");
    const std::string hwID = getMachineGUID();
    const auto host =
        apiRegisterHost(*accessToken, hwID, in.MachineName, in.Mode, reservedGB, upMbps, downMbps);
    if (!host) {
        return progress.failed("Falha ao registrar a maquina",
                               "o registro na rede Quelvar nao completou: " + host.error().text(),
                               host.error().kind());
    }

    pontoDeInterrupcao("instalacao.host-registrado");
    // From here until its programs, configuration and autostart values are in place, the record
    // says that an install is under way: the machine does not look installed (unless it did
    // before), and a run after a cut takes away what this one added.
    auto registro = anotaInstalacao(host->hostID, pegada);
    if (!registro) {
        return progress.failed("Nao consegui anotar a instalacao",
                               sprintf("o registro da operacao em HKLM\\%s nao foi gravado (%v); "
                                       "nada foi alterado nesta maquina",
                                       settings.machineStateKey, registro.error()));
    }
    pontoDeInterrupcao("instalacao.anotada");

    progress.step("DONE: Host registrado");
    progress.step("Criando diretorios...");
    // Only the account the agents run as writes below the installation: the folders get its
    // lists now, and one made for another account is replaced with what it held handed over.
    const auto conta = contaParaInstalacao(usuarioDoInicio(in.autostartParaTodos));
    if (!conta) {
        return progress.failed(
            "Nao consegui criar as pastas do Quelvar",
            sprintf("a conta que executa os agentes nao pode ser usada (%v)", conta.error()));
    }
    usaContaNestaExecucao(*conta);
    setupLogf("[install] os agentes rodam como %s", conta->sid());
    if (auto adjusted = ajustaPegadaParaConta(pegada); !adjusted)
        return progress.failed("Nao consegui criar as pastas do Quelvar", adjusted.error());
    if (auto prepared = preparaDiretorios(in.DriveConfigs); !prepared)
        return progress.failed("Nao consegui criar as pastas do Quelvar", prepared.error());
    if (!pegada.instalacao) {
        auto made = seguraPastaDeInstalacao();
        if (!made)
            return progress.failed("Nao consegui criar as pastas do Quelvar", made.error());
        pegada.instalacao = std::move(*made);
        pegada.instalacaoNossa = true;
    }
    if (!pegada.dados) {
        return progress.failed("Nao consegui criar as pastas do Quelvar",
                               settings.dataDir + ": a pasta nao esta em maos deste programa");
    }
    progress.step("DONE: Diretorios criados");
    pontoDeInterrupcao("instalacao.diretorios");

    progress.step("Salvando configuracao...");
    Config config;
    config.AgentVersion = settings.agentVersion;
    config.HostID = host->hostID;
    config.HostToken = host->hostToken;
    config.MachineName = in.MachineName;
    config.Mode = in.Mode;
    config.DriveConfigs = in.DriveConfigs;
    config.HardwareID = hwID;
    // The agent cannot run without this file: a failed write stops the install.
    if (auto saved = saveConfig(*pegada.dados, config); !saved) {
        return progress.failed("Nao consegui salvar a configuracao",
                               configPath() + ": " + saved.error().text(), saved.error().kind());
    }
    progress.step("DONE: Configuracao salva");
    pontoDeInterrupcao("instalacao.configuracao");

    progress.step("Baixando binarios...");
    if (const DownloadOutcome downloaded = pararEBaixar(); downloaded.error)
        return reportDownloadFailure(progress, downloaded);
    progress.step("DONE: Binarios baixados");

    progress.step("Configurando inicializacao automatica...");
    escreveAutostart(in.autostartParaTodos);
    escreveOpcoesDasImagens();
    pontoDeInterrupcao("instalacao.autostart");
    // Programs, configuration and autostart values stand: this is an installation now, whatever
    // its start does. A later run keeps it, and its retry start completes it.
    registro->fase = RegistroDeOperacao::kConcluindo;
    if (auto noted = anotaOperacao(*registro); !noted) {
        setupLogf("[install] AVISO: o registro nao passou a 'concluindo': %v", noted.error());
    } else if (auto dropped = descartaConfiguracaoAnterior(); !dropped) {
        setupLogf("[install] AVISO: a configuracao anterior guardada ficou: %v", dropped.error());
    }
    // Noted once the host is this installation's for good (an undo before here brings back the
    // earlier host, and its account with it).
    if (auto noted = anotaConta(in.Email); !noted)
        setupLogf("[install] AVISO: a conta do host nao foi anotada: %v", noted.error());
    if (auto noted = anotaContaDosAgentes(*conta); !noted)
        setupLogf("[install] AVISO: a conta dos agentes nao foi anotada: %v", noted.error());
    progress.step("DONE: Inicializacao configurada");
    pontoDeInterrupcao("instalacao.concluindo");

    if (!agentesPelaTarefa() && !platform::desktopUserPresent()) {
        // An install for a user's logon with nobody logged on (the machine's own installs start
        // their agents by the boot tasks, now as at boot): the agent never runs as SYSTEM, and
        // starts from the autostart values at the next logon.
        progress.step("DONE: Nenhum usuario conectado: o agente sera iniciado no proximo logon");
        concluiInstalacaoNoDisco(progress);
        setupLogf("[install] CONCLUIDO; o agente inicia no proximo logon (host_id=%s)",
                  host->hostID);
        return progress.finished("COMPLETE");
    }
    const std::optional<hostSnapshot> baseline = readBaseline(host->hostID, host->hostToken);

    if (!streamAgentStart(progress))
        return;
    concluiInstalacaoNoDisco(progress);

    if (!streamConnectionConfirmed(progress, host->hostID, host->hostToken, baseline))
        return;
    setupLogf("[install] CONCLUIDO com conexao confirmada (host_id=%s)", host->hostID);
    progress.finished("COMPLETE");
}

}  // namespace quelvar
