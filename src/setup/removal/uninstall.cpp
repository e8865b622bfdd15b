// The uninstall sequence, the command-line uninstall and the setup's self-removal.
#include "setup/removal/uninstall.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <thread>

#include "base/text_format.hpp"
#include "interruption/interruption_point.hpp"
#include "platform/account.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "platform/processes.hpp"
#include "platform/program.hpp"
#include "setup/children/processes.hpp"
#include "setup/footprint/access_lists.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/footprint/autostart.hpp"
#include "setup/footprint/config.hpp"
#include "setup/footprint/directories.hpp"
#include "setup/footprint/image_options.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/footprint/placed_programs.hpp"
#include "setup/footprint/registry.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {
namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

}  // namespace

namespace {

// Removes `dir` with everything in it from its parent (C:\ or C:\ProgramData, which users
// cannot redirect), each entry reached from the handle of the folder that holds it.
std::vector<platform::TreeLeftover> removeFolder(const std::string& dir) {
    const std::string parent = platform::parentDirectory(dir);
    auto above = platform::HeldDirectory::open(parent, platform::HeldDirectory::Purpose::forList);
    if (!above) {
        if (platform::entryTypeAt(parent) == platform::EntryType::missing)
            return {};  // nothing above it, so nothing to remove
        return {{dir, above.error()}};
    }
    return above->removeEntry(platform::leafName(dir));
}

// The install folder, reached from its parent (C:\, which users cannot redirect) and never
// through a link in its place.
Result<platform::HeldDirectory> pastaDeInstalacaoPeloPai(platform::HeldDirectory::Purpose purpose) {
    const std::string& dir = layout().quelvarDir;
    auto above = platform::HeldDirectory::open(platform::parentDirectory(dir),
                                               platform::HeldDirectory::Purpose::forList);
    if (!above)
        return fail(above.error());
    return above->openChild(platform::leafName(dir), purpose);
}

}  // namespace

std::vector<platform::TreeLeftover> ExecutaUninstall(
    PegadaSegura& pegada, const std::function<void(std::string_view)>& passo,
    const std::function<void(const PegadaSegura&)>& antesDoFim) {
    const auto step = [&](std::string_view text) {
        if (passo)
            passo(text);
    };
    const Layout& settings = layout();
    // Before the first removal: cut off anywhere below, the next run finishes the removal. A
    // record that cannot be written is logged and the removal goes on: stopping here would
    // leave the host as it is, which the user asked to be rid of.
    if (auto noted = anotaOperacao(novaOperacao(RegistroDeOperacao::kDesinstalacao)); !noted) {
        setupLogf("[uninstall] AVISO: nao consegui anotar a remocao: %v", noted.error());
    }
    step("Encerrando processos...");
    stopAgentPrograms();
    std::this_thread::sleep_for(settings.pausaUninstall);
    pontoDeInterrupcao("desinstalacao.parado");
    // The configuration first: it is what makes the machine look installed, and a host that no
    // longer looks installed is never started again over a half-removed chunk store.
    // Through the data folder held: a link a user put at its name goes as itself, never what it
    // points to.
    if (pegada.dados) {
        if (auto removed = pegada.dados->removeFile(configName()); !removed)
            setupLogf("[uninstall] AVISO: %s nao foi removido: %v", configPath(), removed.error());
    }
    pontoDeInterrupcao("desinstalacao.configuracao-removida");

    step("Removendo inicializacao automatica...");
    apagaAutostart();
    apagaOpcoesDasImagens();
    for (const char* verb : {"stop", "delete"}) {
        for (const AgentProgram& program : settings.agentPrograms) {
            if (program.mayBeService)
                (void)runHidden("sc", {verb, program.name});
        }
    }

    pontoDeInterrupcao("desinstalacao.registro-removido");

    step("Removendo arquivos...");
    std::this_thread::sleep_for(settings.pausaUninstall / 2);
    // Let go first: held without delete sharing, a folder cannot be removed, by us either. Each is
    // removed from its parent, never through a link in its place.
    const bool instalacaoNossa = pegada.instalacaoNossa;
    pegada.instalacao.reset();
    pegada.dados.reset();
    std::vector<platform::TreeLeftover> leftovers = removeFolder(settings.quelvarDir);
    // Whatever stayed, no file at a program's name proves itself placed here any more.
    if (auto forgotten = esqueceProgramasColocados(); !forgotten)
        leftovers.push_back({settings.quelvarDir, forgotten.error()});
    if (platform::entryTypeAt(settings.quelvarDir) == platform::EntryType::missing) {
        (void)esquecePastaFeita(settings.quelvarDir);
        // A placement or a hand-over that a cut-off run left in it has nothing left to settle:
        // records kept would name a folder that is gone.
        if (auto ended = encerraColocacao(); !ended)
            setupLogf("[uninstall] AVISO: o registro da colocacao ficou: %v", ended.error());
        (void)esqueceEntregaPendente(settings.quelvarDir);
    }
    pontoDeInterrupcao("desinstalacao.pasta-removida");
    // The log too, which opens the folder for each line: its lines wait in memory until the
    // folder is made again below.
    setupLogSoltaPasta();
    for (platform::TreeLeftover& left : removeFolder(settings.dataDir))
        leftovers.push_back(std::move(left));
    for (const std::string* dir : {&settings.quelvarDir, &settings.dataDir}) {
        for (platform::TreeLeftover& left : removePostasDeLadoDe(*dir))
            leftovers.push_back(std::move(left));
    }
    if (platform::entryTypeAt(settings.dataDir) == platform::EntryType::missing) {
        (void)esquecePastaFeita(settings.dataDir);
        (void)esqueceEntregaPendente(settings.dataDir);
    }
    // Nothing runs as the agents' account any more: the data folder made again for the log is
    // the administrators' alone, and the next install names an account afresh.
    usaContaNestaExecucao(std::nullopt);
    if (auto forgotten = esqueceContaDosAgentes(); !forgotten)
        setupLogf("[uninstall] AVISO: a conta dos agentes ficou anotada: %v", forgotten.error());
    // The data folder again, as this program makes it, for the lines kept meanwhile and those
    // below: a line never makes a folder by itself.
    if (auto again = seguraPastaDeDados())
        pegada.dados = std::move(*again);
    pegada.instalacaoNossa = instalacaoNossa;
    // Said after both removals, together: what stayed of either.
    for (const platform::TreeLeftover& left : leftovers)
        setupLogf("[uninstall] ficou no lugar: %s (%v)", left.path, left.why);
    // The entry last: cut off before here, Add/Remove Programs still lists what is left, and the
    // record has the next run finish it.
    apagaEntradaUninstall();
    // The machine is no host of that account any more: a later install may be any account's.
    if (auto forgotten = esqueceConta(); !forgotten)
        setupLogf("[uninstall] AVISO: a conta do host ficou anotada: %v", forgotten.error());
    pontoDeInterrupcao("desinstalacao.entrada-removida");
    setupLogf("[uninstall] concluido: %s e %s removidos", settings.quelvarDir, settings.dataDir);
    if (antesDoFim)
        antesDoFim(pegada);
    // Nothing is left to finish (what stayed in place is in the log, as before).
    if (auto ended = encerraOperacao(); !ended)
        setupLogf("[uninstall] AVISO: o registro da remocao ficou: %v", ended.error());
    return leftovers;
}

bool ModoUninstall(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        const std::string flag = asciiLower(trimmed(arg));
        if (flag == "/u" || flag == "-uninstall" || flag == "/uninstall" || flag == "--uninstall")
            return true;
    }
    return false;
}

std::string selfRemovalCommand(const std::string& programPath, bool comNota, int tentativas) {
    // Started before the closing message box: the file cannot go while this program runs from
    // it, so the command tries once a second until it can, which is at once after the box is
    // closed, and also when this program is ended while the box is still up. It gives up after
    // half an hour, in case the program is never closed. The note beside the file goes with it,
    // so a note still there says the file stayed.
    const std::string file = "\"" + programPath + "\"";
    const std::string removeNote = comNota ? "del /f /q \"" + layout().quelvarDir + "\\" +
                                                 std::string(kNotaDeRemocao) + "\" 2>nul & "
                                           : std::string();
    return "for /L %i in (1,1," + std::to_string(tentativas) +
           ") do @(ping 127.0.0.1 -n 2 >nul & del /f /q " + file + " 2>nul & if not exist " + file +
           " (" + removeNote + "rmdir /q \"" + layout().quelvarDir + "\" & exit))";
}

std::string notaDeRemocao() {
    return platform::childPath(layout().quelvarDir, std::string(kNotaDeRemocao));
}

std::string textoDaNotaDeRemocao(const std::string& programPath) {
    return sprintf(
        "Quelvar desinstalado em %s.\r\n"
        "%s ainda estava em uso no fim da desinstalacao e sai, com esta pasta, assim que for "
        "fechado: a remocao tenta de novo a cada segundo por meia hora.\r\n"
        "Se esta nota ainda estiver aqui depois disso, o arquivo continuou em uso e ficou no "
        "lugar. Esta pasta so pode ser alterada por administradores; feche o programa que usa o "
        "arquivo e apague a pasta a mao.\r\n",
        logTimestamp(), programPath);
}

bool cabeNumComando(const std::string& path) {
    return path.find_first_of("\"%!^\r\n") == std::string::npos;
}

bool isInsideInstallDir(const std::string& programPath) {
    const std::string dir = asciiLower(layout().quelvarDir);
    const std::string path = asciiLower(programPath);
    return path.size() > dir.size() && path.starts_with(dir) &&
           (path[dir.size()] == '\\' || path[dir.size()] == '/');
}

// The delayed command deletes by path, elevated, seconds after this program has ended. It is
// scheduled only over a folder this program made with its list in the same call, and that list
// gave users no more than to list it and add files: no user's handle on it can have outlived the
// closing below with a right to rename it, delete it or change its list, so once it is closed
// nobody but an administrator can change it, and no link can take its place for the delete to
// follow. Its list is set through a handle reached from its parent that does not ask for DELETE,
// so a process working in the folder does not stop this. A folder this program did not make (an
// earlier release's, one a user made) is never closed in place: whoever made it may hold a handle
// that outlives any list set now, so nothing is deleted in it by path.
Status fechaPastaDeInstalacao(bool nossa) {
    auto folder = pastaDeInstalacaoPeloPai(platform::HeldDirectory::Purpose::forAccess);
    if (!folder)
        return fail(folder.error());
    // Judged again on the folder reached now: the one proven at the start was let go for the
    // removal.
    if (!nossa || !ehPastaNossa(*folder))
        return fail(std::string(kPastaQueNaoENossa));
    return folder->applyAccess(access::kAdminsOnlyFolder);
}

namespace {

// What a copy left in a folder not ours says; written through the held folder, never by path.
void anotaCopiaQueFica(const std::string& programPath, std::string_view why) {
    auto folder = pastaDeInstalacaoPeloPai(platform::HeldDirectory::Purpose::forList);
    if (!folder)
        return;
    (void)folder->writeFile(
        std::string(kNotaDeRemocao),
        sprintf("Quelvar desinstalado em %s.\r\n"
                "%s ficou no lugar, com esta pasta: %s. Apague o arquivo e a pasta a mao.\r\n",
                logTimestamp(), programPath, why));
}

}  // namespace

std::optional<AutoRemocao> preparaAutoRemocao(bool pastaNossa) {
    const auto self = platform::executablePath();
    if (!self || !isInsideInstallDir(*self))
        return std::nullopt;
    // A folder not closed is no folder to delete by path in: the copy and the folder stay, and
    // the log (and, where the folder can be written through its handle, a note in it) says why.
    if (Status closed = fechaPastaDeInstalacao(pastaNossa); !closed) {
        setupLogf(
            "[uninstall] AVISO: %s fica no lugar, com %s: nao consegui fechar a pasta antes "
            "da remocao (%v)",
            *self, layout().quelvarDir, closed.error());
        anotaCopiaQueFica(*self, closed.error().text());
        return std::nullopt;
    }
    return AutoRemocao{.programa = *self, .pastaFechada = true};
}

namespace {

// Written through the closed folder, reached from its parent.
Status escreveNota(const std::string& programPath) {
    auto folder = pastaDeInstalacaoPeloPai(platform::HeldDirectory::Purpose::forList);
    if (!folder)
        return fail(folder.error());
    return folder->writeFile(std::string(kNotaDeRemocao), textoDaNotaDeRemocao(programPath));
}

}  // namespace

void agendaAutoRemocao(const AutoRemocao& remocao) {
    const std::string& self = remocao.programa;
    if (!cabeNumComando(self) || !cabeNumComando(layout().quelvarDir)) {
        setupLogf("[uninstall] AVISO: %s fica no lugar: o caminho nao cabe num comando", self);
        return;
    }
    // What a copy held open leaves: its own file, in a folder only administrators may write,
    // with no autostart, no Add/Remove Programs entry and nothing else of the install, and a
    // note that says why. A later install puts it aside like any folder it did not make.
    // Reported, not fought: the holder may be any program that reads files, and ending it is
    // not this program's call.
    //
    // The note is written now, by this program, and the command only ever deletes it: a command
    // that wrote half an hour later, once the copy had gone, would write by path where any user
    // may have made the folder again (as a link, to a file of the user's choosing), and the
    // setup log's folder went with the data. Only in the folder closed to users is it written.
    bool comNota = false;
    if (remocao.pastaFechada) {
        const Status written = escreveNota(self);
        if (!written)
            setupLogf("[uninstall] AVISO: sem nota ao lado de %s: %v", self, written.error());
        comNota = written.has_value();
    }
    if (Status started = platform::startDetachedCommand(selfRemovalCommand(self, comNota));
        !started) {
        setupLogf("[uninstall] AVISO: nao consegui agendar a remocao de %s: %v", self,
                  started.error());
        return;
    }
    if (comNota) {
        setupLogf(
            "[uninstall] %s sai assim que este programa terminar; se continuar em uso por "
            "meia hora, fica, com a nota %s ao lado",
            self, notaDeRemocao());
    } else {
        setupLogf("[uninstall] %s sai assim que este programa terminar", self);
    }
}

bool caixaDeMensagemAlcancaAlguem() {
    const auto user = platform::processUserSid();
    return !user || *user != platform::kLocalSystemSid;
}

bool soSobrouOProprioPrograma(const std::vector<platform::TreeLeftover>& leftovers,
                              const std::optional<std::string>& self) {
    return std::all_of(leftovers.begin(), leftovers.end(), [&](const platform::TreeLeftover& l) {
        return self && asciiLower(l.path) == asciiLower(*self);
    });
}

bool ExecutaUninstallCLI(PegadaSegura& pegada, FimDaDesinstalacao fim) {
    const bool quiet = fim == FimDaDesinstalacao::kSilencioso;
    setupLogf("──── QuelvarSetup %s — desinstalacao pela linha de comando ────",
              layout().setupVersion);
    // Closed before the box, which may stay open for long: nobody adds to the folder meanwhile.
    // The removal is under way before the box too, so that this program ended while the box is
    // up (or never closed) still leaves no copy behind; and before the record ends, so that a
    // cut before it is scheduled leaves the removal for the next run to finish.
    const auto leftovers = ExecutaUninstall(
        pegada,
        [quiet](std::string_view text) {
            setupLogf("[uninstall] %s", text);
            if (quiet)
                platform::writeOutputLine(text);
        },
        [](const PegadaSegura& depois) {
            if (const std::optional<AutoRemocao> remocao =
                    preparaAutoRemocao(depois.instalacaoNossa))
                agendaAutoRemocao(*remocao);
        });
    const bool whole = soSobrouOProprioPrograma(leftovers, platform::executablePath().value_or(""));
    if (!quiet) {
        if (caixaDeMensagemAlcancaAlguem())
            platform::showMessageBox("Quelvar", "O Quelvar foi removido deste computador.", false);
        else
            setupLog("[uninstall] sem caixa de mensagem: a conta SYSTEM nao tem quem a feche");
        return whole;
    }
    if (whole) {
        platform::writeOutputLine("O Quelvar foi removido deste computador.");
        return true;
    }
    // A management tool retries or reports a failure; the person reading it needs the names.
    platform::writeOutputLine("ERRO: A remocao nao terminou");
    for (const platform::TreeLeftover& left : leftovers)
        platform::writeOutputLine(sprintf("ficou no lugar: %s (%v)", left.path, left.why));
    platform::writeOutputLine("Log: " + layout().setupLogPath);
    return false;
}

}  // namespace quelvar
