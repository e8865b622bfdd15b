// Creating the install, data and chunk folders with their access lists, and the warning when a list
// fails.
#include "setup/footprint/directories.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "interruption/interruption_point.hpp"
#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "setup/footprint/access_lists.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/footprint/placement.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {
namespace {

using platform::HeldDirectory;
using Purpose = platform::HeldDirectory::Purpose;

// One preparation at a time: the install and every pipeline's staging prepare the same folders.
std::mutex preparationMu;

// Folders this run made itself, by path and identity. Where lists cannot be read back (Wine),
// they are still known to be ours for the rest of the run, and not replaced again by the next
// preparation. The path too, because an identity can come back for another folder once its own
// is gone (Wine's is the inode number); nobody but an administrator can delete a folder made here.
std::set<std::pair<std::string, platform::FileIdentity>>& madeThisRun() {
    static std::set<std::pair<std::string, platform::FileIdentity>> made;
    return made;
}

// Made by this program with its list in the same call: nobody can hold a handle on it opened with
// more rights than that list gives.
bool isOurs(const HeldDirectory& folder) {
    if (folder.carries(access::kSharedFolder))
        return true;
    const auto identity = folder.identity();
    if (!identity)
        return false;
    if (madeThisRun().contains({folder.path(), *identity}))
        return true;
    const auto feitas = pastasFeitas();
    return feitas && std::any_of(feitas->begin(), feitas->end(), [&](const PastaFeita& feita) {
               return feita.pasta == folder.path() &&
                      feita.identidade == textoDeIdentidade(*identity);
           });
}

// Puts the held folder `dir` aside under a name nobody can guess (so that no one can prepare
// it), recorded with its identity before the rename: a cut right after it leaves entries, a chunk
// store among them, that only the record leads back to. An error in the record stops the
// preparation (`recordError`); one of the rename leaves the folder where it is.
Result<std::string> poeDeLado(const std::string& dir, const HeldDirectory& root,
                              HeldDirectory& held, MaybeError& recordError) {
    std::array<unsigned char, 8> bytes{};
    if (!platform::fillRandom(bytes))
        return fail("nao ha nome aleatorio");
    const auto identity = held.identity();
    if (!identity)
        return fail(identity.error());
    auto pastas = pastasPostasDeLado();
    if (!pastas) {
        recordError = pastas.error();
        return fail(pastas.error());
    }
    const std::string aside = nomeDeLado(dir, bytes);
    pastas->push_back({.pasta = dir, .deLado = aside, .identidade = textoDeIdentidade(*identity)});
    if (auto noted = anotaPastasPostasDeLado(*pastas); !noted) {
        recordError = noted.error();
        return fail(noted.error());
    }
    if (auto moved = held.moveTo(root, platform::leafName(aside)); !moved) {
        pastas->pop_back();
        (void)anotaPastasPostasDeLado(*pastas);  // a name that does not exist leads nowhere
        return fail(moved.error());
    }
    pontoDeInterrupcao("pastas.posta-de-lado");
    return aside;
}

// Brings the entries of every folder put aside from `dir` (by this run, or by one that was cut
// short) into `into`: only a folder the record names and whose identity proves it the very one
// put aside, never one found by its name's shape; never over an entry already there and never a
// link. An emptied folder goes, and its record with it. An entry that cannot come back stops the
// preparation, naming where it stays: a chunk store must never stand in two places. Run again, it
// takes up where it stopped.
Status devolveOQueFoiPostoDeLado(const std::string& dir, const HeldDirectory& into,
                                 std::vector<std::string>& relato) {
    const auto pastas = pastasPostasDeLado();
    if (!pastas)
        return fail(pastas.error());
    std::vector<PastaPostaDeLado> pendentes;
    std::vector<std::string> ficaram;
    for (const PastaPostaDeLado& pasta : *pastas) {
        if (pasta.pasta != dir) {
            pendentes.push_back(pasta);
            continue;
        }
        auto aside = HeldDirectory::open(pasta.deLado, Purpose::forMove);
        const platform::EntryType standing =
            aside ? platform::EntryType::directory : platform::entryTypeAt(pasta.deLado);
        if (standing == platform::EntryType::missing)
            continue;  // cut before its rename, or back and gone before its record was
        const auto identity =
            aside ? aside->identity() : Result<platform::FileIdentity>(fail(aside.error()));
        // Judged on what was opened: a link or a file at the name, or another folder put there
        // since, is someone else's, and no move is made from it.
        if (standing != platform::EntryType::directory ||
            (identity && textoDeIdentidade(*identity) != pasta.identidade)) {
            relato.push_back(
                sprintf("[pastas] %s nao e a pasta que este programa pos de lado: ficou como "
                        "estava",
                        pasta.deLado));
            continue;
        }
        const auto entries =
            identity ? aside->entries() : Result<std::vector<std::string>>(fail(identity.error()));
        if (!entries) {
            relato.push_back(
                sprintf("[pastas] %s ficou como estava: %v", pasta.deLado, entries.error()));
            ficaram.push_back(pasta.deLado);
            pendentes.push_back(pasta);
            continue;
        }
        std::size_t stuck = 0;
        for (const std::string& entry : *entries) {
            if (auto moved = aside->moveEntryInto(entry, into); !moved) {
                relato.push_back(
                    sprintf("[pastas] ficou em %s: %s (%v)", pasta.deLado, entry, moved.error()));
                // A link is never followed nor moved: it is not what the folder kept, and it
                // stays where it is without holding anything back.
                const std::string left = platform::childPath(pasta.deLado, entry);
                if (platform::entryTypeAt(left) != platform::EntryType::link) {
                    ficaram.push_back(left);
                    ++stuck;
                }
            }
            pontoDeInterrupcao("pastas.entrada-devolvida");
        }
        if (stuck > 0) {
            pendentes.push_back(pasta);
        } else if (aside->removeEmpty()) {
            relato.push_back(sprintf("[pastas] conteudo de %s devolvido a %s", pasta.deLado, dir));
        } else {
            relato.push_back(sprintf("[pastas] %s ficou, sem nada que volte", pasta.deLado));
        }
    }
    if (pendentes.size() != pastas->size()) {
        if (auto noted = anotaPastasPostasDeLado(pendentes); !noted)
            return fail(wrapError("registro das pastas postas de lado: %w", noted.error()));
    }
    if (!ficaram.empty()) {
        std::string lista;
        for (const std::string& path : ficaram)
            lista += (lista.empty() ? "" : ", ") + path;
        return fail(
            sprintf("o que estava em %s nao voltou todo para o lugar; ficou em %s (a "
                    "proxima execucao tenta de novo)",
                    dir, lista));
    }
    return {};
}

// The agent programs placed in `dir` that run from there now. Windows does not rename the folder
// of a running image, so they hold the folder: an earlier version's install folder, say, that
// this version replaces on an update. They are ended, as the install ends them anyway before it
// replaces them; true when there were any.
bool encerraAgentesQueRodamDe(const std::string& dir, std::vector<std::string>& relato) {
    std::vector<std::string> programas;
    for (const AgentProgram& program : layout().agentPrograms) {
        if (platform::parentDirectory(program.path) == dir)
            programas.push_back(program.path);
    }
    if (programas.empty() || platform::processesRunningFrom(programas).empty())
        return false;
    relato.push_back(sprintf(
        "[pastas] os programas do agente rodam de %s: encerrados para que a pasta seja trocada",
        dir));
    (void)encerraOQueRodaDe(programas);
    return true;
}

// The folder at `dir`, made by this program: a new one when what stands there is not ours (the
// old one is put aside and its entries come back into the new one). A folder not ours that
// cannot be put aside, because a process works in it, stops the preparation: used in place, it
// would leave whoever opened it first with the rights that handle was opened with, whatever
// its list says after.
Result<HeldDirectory> garantePastaNossa(const std::string& dir, SeNaoForNossa seNao,
                                        std::vector<std::string>& relato) {
    // Everything at the folder's name is made, removed and renamed through the folder it stands
    // in (C:\ or C:\ProgramData, which users cannot redirect), held meanwhile.
    const auto root = HeldDirectory::openRoot(platform::parentDirectory(dir));
    if (!root)
        return fail(root.error());
    const std::string name = platform::leafName(dir);
    std::optional<HeldDirectory> folder;
    int postasDeLado = 0;
    bool agentesEncerrados = false;
    for (int attempt = 0; attempt < 4 && !folder; ++attempt) {
        if (auto made = root->makeChild(name, access::kSharedFolder)) {
            if (auto identity = made->identity()) {
                madeThisRun().insert({dir, *identity});
                if (auto noted = anotaPastaFeita({dir, textoDeIdentidade(*identity)}); !noted)
                    relato.push_back(
                        sprintf("[pastas] AVISO: %s feita sem registro: %v", dir, noted.error()));
            }
            folder = std::move(*made);
            break;
        }
        switch (root->entryType(name)) {
            case platform::EntryType::missing:
                continue;  // gone again: make it
            case platform::EntryType::link:
                // Only the link goes, through a handle on itself; where it cannot be opened without
                // being followed (Wine), nothing is done and the preparation stops.
                if (const auto left = root->removeEntry(name);
                    !left.empty() || root->entryType(name) == platform::EntryType::link) {
                    return fail(dir +
                                ": um link ocupa o lugar da pasta e nao pode ser removido sem "
                                "ser seguido");
                }
                relato.push_back(sprintf(
                    "[pastas] %s era um link; so o link foi removido, o destino nao foi tocado",
                    dir));
                continue;
            case platform::EntryType::other:
                return fail("mkdir " + dir + ": ja existe um arquivo com esse nome");
            case platform::EntryType::directory:
                break;
        }
        // Looked at without asking for DELETE, so that a process working in it does not stop it.
        auto existing = root->openChild(name, Purpose::forList);
        if (!existing)
            return fail(existing.error());
        if (isOurs(*existing)) {
            folder = std::move(*existing);
            break;
        }
        if (seNao == SeNaoForNossa::kSeguraParaRemover) {
            // To be emptied and removed, never used: putting it aside first would gain nothing.
            relato.push_back(
                sprintf("[pastas] %s nao foi feita por este programa: so e esvaziada, "
                        "sem seguir links",
                        dir));
            return std::move(*existing);
        }
        existing->close();

        // Not ours: whoever opened it before keeps the rights that handle was opened with, whatever
        // its list says now. It is put aside, and those handles go with it.
        Error whyNotMoved("");
        if (auto held = root->openChild(name, Purpose::forMove)) {
            MaybeError recordError;
            const auto aside = poeDeLado(dir, *root, *held, recordError);
            if (recordError)
                return fail(*recordError);
            if (aside) {
                relato.push_back(
                    sprintf("[pastas] %s nao foi feita por este programa: posta de "
                            "lado em %s e trocada por uma nova",
                            dir, *aside));
                ++postasDeLado;
                pastaPostaDeLadoHook()(dir);
                continue;  // the next attempt makes the new one
            }
            whyNotMoved = aside.error();
        } else {
            whyNotMoved = held.error();
        }
        if (!agentesEncerrados) {
            agentesEncerrados = true;
            if (encerraAgentesQueRodamDe(dir, relato))
                continue;  // tried again, without them
        }

        // A process works in it (a console window, an Explorer window, or a user who holds it
        // open on purpose).
        return fail(sprintf(
            "nao foi feita por este programa e esta em uso, entao nao pode ser trocada por uma "
            "pasta nova (%v). Feche o que estiver aberto nela (uma janela de console ou do "
            "Explorer) e tente novamente",
            whyNotMoved));
    }
    if (!folder && postasDeLado > 1) {
        // Another process makes the folder again as soon as it is put aside. It can keep the
        // install from going on, and nothing more: no folder it made is ever used, and every one
        // put aside is recorded, so its content comes back once a run gets its own folder in.
        return fail(sprintf(
            "e feita de novo por outro processo cada vez que e posta de lado (%d vezes); nenhuma "
            "pasta feita por outro foi usada. Encerre o programa que a recria e tente novamente",
            postasDeLado));
    }
    if (!folder)
        return fail("mkdir " + dir + ": o nome muda a cada tentativa");
    if (auto back = devolveOQueFoiPostoDeLado(dir, *folder, relato); !back)
        return fail(back.error());
    return std::move(*folder);
}

}  // namespace

bool ehPastaNossa(const HeldDirectory& folder) {
    return isOurs(folder);
}

std::string chunksDirFor(const std::string& letter) {
    return sprintf(layout().chunksDirFormat, letter);
}

Result<HeldDirectory> seguraPastaNossa(const std::string& dir, SeNaoForNossa seNao) {
    const std::lock_guard lock(preparationMu);
    // The data folder holds the log: meanwhile the log keeps its lines, so that no handle of its
    // own keeps the folder from being put aside, and is given the folder once it is ours.
    const SetupLogEmEspera logEmEspera;
    std::vector<std::string> relato;
    auto prepared = garantePastaNossa(dir, seNao, relato);
    if (prepared && (seNao == SeNaoForNossa::kPara || isOurs(*prepared)))
        setupLogNaPasta(*prepared);
    for (const std::string& line : relato)
        setupLog(line);
    return prepared;
}

Status preparaPastaCompartilhada(const std::string& dir) {
    auto held = seguraPastaNossa(dir, SeNaoForNossa::kPara);
    if (!held)
        return fail(held.error());
    return {};
}

Status recuperaPastasPostasDeLado() {
    const auto pastas = pastasPostasDeLado();
    if (!pastas)
        return fail(pastas.error());
    std::set<std::string> dirs;
    for (const PastaPostaDeLado& pasta : *pastas)
        dirs.insert(pasta.pasta);
    for (const std::string& dir : dirs) {
        if (auto prepared = preparaPastaCompartilhada(dir); !prepared)
            return fail(wrapError("%s: %w", dir, prepared.error()));
    }
    return {};
}

Status preparaDiretorios(const std::vector<DriveConfig>& drives) {
    const Layout& settings = layout();
    for (const std::string& dir : {settings.quelvarDir, settings.dataDir}) {
        if (auto secured = preparaPastaCompartilhada(dir); !secured)
            return fail(wrapError("%s: %w", dir, secured.error()));
    }
    // Made after the install folder's list is in place, so the chunk folder on C inherits the
    // Users grant as it is created.
    for (const DriveConfig& drive : drives) {
        if (!isDriveLetter(drive.Letter))
            continue;  // never a path of the caller's choosing, whatever let it through
        (void)platform::createDirectories(chunksDirFor(drive.Letter));  // a missing drive is fine
    }
    return {};
}

}  // namespace quelvar
