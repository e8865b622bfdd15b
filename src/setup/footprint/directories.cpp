// Creating the install, data and chunk folders with their access lists, and the warning when a list
// fails.
#include "setup/footprint/directories.hpp"

#include <algorithm>
#include <array>
#include <map>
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
#include "setup/footprint/agents_account.hpp"
#include "setup/footprint/config.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/footprint/placement.hpp"
#include "setup/footprint/returning_entries.hpp"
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
// Names the system compares without regard to letter case, as Windows does.
bool mesmoNome(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// With the list each was made with (or given while nobody else could hold it).
std::map<std::pair<std::string, platform::FileIdentity>, std::string>& madeThisRun() {
    static std::map<std::pair<std::string, platform::FileIdentity>, std::string> made;
    return made;
}

// The list a folder this program made carries by its notes: absent for one it did not make.
std::optional<std::string> listaAnotada(const HeldDirectory& folder) {
    const auto identity = folder.identity();
    if (!identity)
        return std::nullopt;
    if (const auto found = madeThisRun().find({folder.path(), *identity});
        found != madeThisRun().end())
        return found->second;
    const auto feitas = pastasFeitas();
    if (!feitas)
        return std::nullopt;
    for (const PastaFeita& feita : *feitas) {
        if (feita.pasta == folder.path() && feita.identidade == textoDeIdentidade(*identity))
            return feita.lista;
    }
    return std::nullopt;
}

// Made by this program with its list in the same call: nobody can hold a handle on it opened with
// more rights than that list gives. Earlier releases' folders, open to every user, count: they
// are this program's, to be emptied by an uninstall, and replaced by the next change.
bool isOurs(const HeldDirectory& folder) {
    return folder.carries(access::kSharedFolder) || listaAnotada(folder).has_value();
}

// Whether a folder of ours carries `lista`, read back or by its notes.
bool temLista(const HeldDirectory& folder, const std::string& lista) {
    if (folder.carries(lista))
        return true;
    const auto anotada = listaAnotada(folder);
    return anotada && *anotada == lista;
}

// A folder this program has just made with `lista`, or given it while nobody else could hold
// it: ours for the rest of the run, and by its identity for the runs after it.
void anotaFeita(const HeldDirectory& made, const std::string& lista,
                std::vector<std::string>& relato) {
    const auto identity = made.identity();
    if (!identity)
        return;
    madeThisRun()[{made.path(), *identity}] = lista;
    if (auto noted = anotaPastaFeita({made.path(), textoDeIdentidade(*identity), lista}); !noted)
        relato.push_back(
            sprintf("[pastas] AVISO: %s feita sem registro: %v", made.path(), noted.error()));
}

// Hands what stands below the held `folder` over to this run's account: what the folder's list
// passes down, given to every entry that has no list of its own. Noted before it starts and until
// it ends, so that a run cut meanwhile is followed by one that does it again.
Status entregaConteudo(const HeldDirectory& folder, std::vector<std::string>& relato) {
    const auto conteudo = conteudoDaPasta(folder.path());
    if (!conteudo) {
        // No account to give anything to (after an uninstall, or before any install): what
        // came back stays the administrators' and its own makers', and nothing is pending.
        if (auto ended = esqueceEntregaPendente(folder.path()); !ended)
            return fail(wrapError("registro da entrega: %w", ended.error()));
        return {};
    }
    if (auto noted = anotaEntregaPendente(folder.path()); !noted)
        return fail(wrapError("registro da entrega: %w", noted.error()));
    pontoDeInterrupcao("pastas.entrega-anotada");
    // The setup's own log stays the administrators': the account has no business writing it.
    std::vector<std::string> fica;
    if (folder.path() == layout().dataDir)
        fica.push_back(platform::leafName(layout().setupLogPath));
    const auto left = folder.passAccessDown(
        {.forFolders = conteudo->folders, .forFiles = conteudo->files, .leaveAsTheyAre = fica});
    for (const platform::TreeLeftover& leftover : left)
        relato.push_back(sprintf("[pastas] AVISO: %s ficou com a lista de antes: %v", leftover.path,
                                 leftover.why));
    if (auto ended = esqueceEntregaPendente(folder.path()); !ended)
        relato.push_back(sprintf("[pastas] AVISO: o registro da entrega de %s ficou: %v",
                                 folder.path(), ended.error()));
    relato.push_back(sprintf("[pastas] o que esta em %s passou a conta %s", folder.path(),
                             contaDestaExecucao()->sid()));
    return {};
}

// A folder of ours that carries another list than this run's `lista`. One that only
// administrators could open gets it in place, as does a drive's Quelvar folder, which holds no
// program and no secret. Any other could be held by whoever it let in, with the rights it gave
// then, and is replaced (false).
Result<bool> ajustaNoLugar(const HeldDirectory& parent, const std::string& name,
                           const std::string& lista, std::vector<std::string>& relato) {
    auto held = parent.openChild(name, Purpose::forAccess);
    if (!held)
        return fail(held.error());
    const auto anotada = listaAnotada(*held);
    const bool soAdministradores = anotada && *anotada == access::kAdminsOnlyFolderMadeHere;
    if (!soAdministradores && lista != access::kDriveFolder)
        return false;
    if (auto applied = held->applyAccess(lista); !applied)
        return fail(applied.error());
    anotaFeita(*held, lista, relato);
    return true;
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
    bool entregaAnotada = false;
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
        std::size_t kept = 0;
        if (!entries->empty() && !entregaAnotada) {
            // The entries come in with the lists of the folder they were in: the hand-over that
            // follows gives them this one's, and a cut meanwhile leaves it noted.
            if (auto noted = anotaEntregaPendente(dir); !noted)
                return fail(wrapError("registro da entrega: %w", noted.error()));
            entregaAnotada = true;
        }
        // The chunk store first, and nothing after an entry that stays: programs back beside a
        // store that is not would have the agent start, at the next logon, on an empty one, and
        // a store it made there would keep the old one from ever coming back.
        std::vector<std::string> ordem = *entries;
        const std::string chunks = platform::leafName(chunksDirFor("C"));
        std::stable_partition(ordem.begin(), ordem.end(),
                              [&](const std::string& name) { return mesmoNome(name, chunks); });
        for (const std::string& entry : ordem) {
            if (stuck > 0) {
                ficaram.push_back(platform::childPath(pasta.deLado, entry));
                continue;
            }
            if (dir == layout().quelvarDir &&
                !voltaParaAPastaDeInstalacao(
                    entry, aside->entryType(entry) == platform::EntryType::directory)) {
                relato.push_back(sprintf(
                    "[pastas] %s fica em %s: nao e programa nem dado do agente, e outra conta "
                    "pode te-lo posto la",
                    entry, pasta.deLado));
                ++kept;
                continue;
            }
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
        } else if (kept > 0) {
            relato.push_back(
                sprintf("[pastas] %s ficou com o que nao voltou; nada do Quelvar "
                        "ficou nela",
                        pasta.deLado));
        } else if (aside->removeEmpty()) {
            // On the disk before its record goes: an emptied folder a power cut brought back
            // with no record would stay for good.
            if (const auto parent =
                    HeldDirectory::openRoot(platform::parentDirectory(pasta.deLado));
                !parent || !parent->flush())
                relato.push_back(sprintf("[pastas] AVISO: a remocao de %s pode nao estar no disco",
                                         pasta.deLado));
            relato.push_back(sprintf("[pastas] conteudo de %s devolvido a %s", pasta.deLado, dir));
        } else {
            // Emptied but still there: it stays recorded, and the next run removes it.
            relato.push_back(
                sprintf("[pastas] %s ficou, vazia; a proxima execucao a remove", pasta.deLado));
            pendentes.push_back(pasta);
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
    const std::string lista = listaDaPasta(dir);
    std::optional<HeldDirectory> folder;
    int postasDeLado = 0;
    bool agentesEncerrados = false;
    for (int attempt = 0; attempt < 4 && !folder; ++attempt) {
        if (auto made = root->makeChild(name, lista)) {
            anotaFeita(*made, lista, relato);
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
        const bool nossa = isOurs(*existing);
        if (nossa && (seNao == SeNaoForNossa::kSeguraParaRemover || temLista(*existing, lista))) {
            folder = std::move(*existing);
            break;
        }
        if (nossa) {
            existing->close();
            const auto ajustada = ajustaNoLugar(*root, name, lista, relato);
            if (!ajustada)
                return fail(ajustada.error());
            if (*ajustada)
                continue;  // held again, with its list, by the next attempt
            existing = root->openChild(name, Purpose::forList);
            if (!existing)
                return fail(existing.error());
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

        // Not ours, or made for another account (or for every user, as earlier releases made
        // it): whoever opened it before keeps the rights that handle was opened with, whatever
        // its list says now. It is put aside, and those handles go with it.
        Error whyNotMoved("");
        if (auto held = root->openChild(name, Purpose::forMove)) {
            MaybeError recordError;
            const auto aside = poeDeLado(dir, *root, *held, recordError);
            if (recordError)
                return fail(*recordError);
            if (aside) {
                relato.push_back(
                    nossa ? sprintf("[pastas] %s foi feita para outra conta: posta de lado em %s "
                                    "e trocada por uma nova",
                                    dir, *aside)
                          : sprintf("[pastas] %s nao foi feita por este programa: posta de "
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
    if (auto back = devolveOQueFoiPostoDeLado(dir, *folder, relato); !back) {
        // An uninstall goes on: what did not come back goes with the folder it was put aside in.
        if (seNao != SeNaoForNossa::kSeguraParaRemover)
            return fail(back.error());
        relato.push_back(sprintf("[pastas] AVISO: %v; a remocao segue", back.error()));
    }
    // An uninstall hands nothing over: everything in the folder goes.
    if (seNao == SeNaoForNossa::kPara && entregaPendente(dir)) {
        if (auto handed = entregaConteudo(*folder, relato); !handed)
            return fail(handed.error());
    }
    return std::move(*folder);
}

// ---- chunk folders ---------------------------------------------------------------------------
//
// Reached from a folder held: the install folder for the one inside it, the drive's root for
// the others. A root is no link and no user can put one in its place; below it every step is
// judged by the listing of the folder held above, so a link a user made at `D:\Quelvar` or at
// `D:\Quelvar\chunks` never leads the administrator anywhere.

// The sub-folder `name` of the held `parent`, judged by the parent's listing: made with this
// program's list where nothing has the name (`feita`), or the folder that stands there. A link
// at the name goes as itself and a folder is made in its place; where it cannot go without being
// followed (Wine), nothing is done and the error says so.
struct SubPasta {
    HeldDirectory pasta;
    bool feita = false;
};
Result<SubPasta> subPasta(const HeldDirectory& parent, const std::string& name,
                          const std::string& lista, std::vector<std::string>& relato) {
    const std::string shown = platform::childPath(parent.path(), name);
    for (int attempt = 0; attempt < 4; ++attempt) {
        switch (parent.entryType(name)) {
            case platform::EntryType::missing: {
                auto made = parent.makeChild(name, lista);
                if (!made) {
                    if (parent.entryType(name) == platform::EntryType::missing)
                        return fail(made.error());
                    continue;  // something took the name meanwhile: judged again
                }
                anotaFeita(*made, lista, relato);
                return SubPasta{std::move(*made), true};
            }
            case platform::EntryType::link: {
                // Only an entry listed as a link: whatever is put at the name after the look
                // above, a folder with a user's files in it say, stays.
                bool removed = false;
                const auto left = parent.removeEntriesWhere(
                    [&](const HeldDirectory::EntrySeen& seen) {
                        return seen.type == platform::EntryType::link && mesmoNome(seen.name, name);
                    },
                    [&](const std::string&) { removed = true; });
                if (!left.empty())
                    return fail(
                        sprintf("um link ocupa o lugar da pasta e nao sai sem ser seguido: "
                                "nada foi feito atraves dele (%v)",
                                left.front().why));
                if (removed)
                    relato.push_back(sprintf(
                        "[pastas] %s era um link; so o link foi removido, o destino nao foi tocado",
                        shown));
                continue;
            }
            case platform::EntryType::other:
                return fail("ja existe um arquivo com esse nome");
            case platform::EntryType::directory: {
                auto existing = parent.openChild(name, Purpose::forList);
                if (!existing)
                    return fail(existing.error());
                return SubPasta{std::move(*existing), false};
            }
        }
    }
    return fail("o nome muda a cada tentativa");
}

// Whether the held `folder` has a chunk store `chunks` with anything in it: the network's data,
// which no automatic step moves or deletes. One that cannot be read counts as holding data.
bool guardaDados(const HeldDirectory& folder, const std::string& chunks) {
    if (folder.entryType(chunks) != platform::EntryType::directory)
        return false;
    const auto store = folder.openChild(chunks, Purpose::forList);
    const auto entries = store ? store->entries() : Result<std::vector<std::string>>(fail(""));
    return !entries || !entries->empty();
}

// A chunk folder of ours made for another account (or for every user, as earlier releases made
// it), handed over in place: its list set through its handle, and every chunk given what the new
// list passes down. Replacing it, as the install folder is replaced, would move each of its
// entries one by one, and a handle on a chunk that someone kept lets them write that chunk and
// nothing more: no program is loaded from here.
Status entregaPastaDeChunks(const HeldDirectory& quelvar, const std::string& name,
                            const std::string& lista, std::vector<std::string>& relato) {
    auto held = quelvar.openChild(name, Purpose::forAccess);
    if (!held)
        return fail(wrapError("%s: %w", platform::childPath(quelvar.path(), name), held.error()));
    if (auto noted = anotaEntregaPendente(held->path()); !noted)
        return fail(wrapError("registro da entrega: %w", noted.error()));
    if (auto applied = held->applyAccess(lista); !applied)
        return fail(wrapError("%s: %w", held->path(), applied.error()));
    anotaFeita(*held, lista, relato);
    return entregaConteudo(*held, relato);
}

// The chunk folder `name` inside the held `quelvar` folder, this program's own. One that stands
// and is not this program's stays where it is, with what it holds, and is reported; an empty one
// is replaced by a new one.
Status preparaPastaDeChunks(const HeldDirectory& quelvar, const std::string& name,
                            std::vector<std::string>& relato) {
    const std::string lista = listaDeChunks();
    if (lista.empty())
        return fail("nenhuma conta dos agentes nesta execucao");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto found = subPasta(quelvar, name, lista, relato);
        if (!found)
            return fail(
                wrapError("%s: %w", platform::childPath(quelvar.path(), name), found.error()));
        if (found->feita)
            return {};
        if (isOurs(found->pasta)) {
            if (temLista(found->pasta, lista) && !entregaPendente(found->pasta.path()))
                return {};
            return entregaPastaDeChunks(quelvar, name, lista, relato);
        }
        const std::string dir = found->pasta.path();
        const auto entries = found->pasta.entries();
        found->pasta.close();
        if (entries && entries->empty()) {
            // Nothing in it to keep: deleted through its handle, which fails should anything be
            // put inside meanwhile.
            auto empty = quelvar.openChild(name, Purpose::forMove);
            if (empty && empty->removeEmpty()) {
                relato.push_back(
                    sprintf("[pastas] %s nao foi feita por este programa e estava "
                            "vazia: trocada por uma nova",
                            dir));
                continue;
            }
        }
        relato.push_back(sprintf(
            "[pastas] %s nao foi feita por este programa: fica onde esta, com o que guarda", dir));
        return {};
    }
    return {};
}

// The chunk folder at `chunksDir` on a drive other than the install folder's, from the drive's
// root: its `Quelvar` folder first. A `Quelvar` folder not made by this program stays where it
// is, untouched, when it holds chunks; with nothing of value in it, it is put aside and replaced
// as the install folder is. A drive without a root (no such drive) is no error.
Status preparaChunksDoDrive(const std::string& chunksDir, std::vector<std::string>& relato) {
    const std::string quelvarDir = platform::parentDirectory(chunksDir);
    const std::string rootPath = platform::parentDirectory(quelvarDir);
    if (quelvarDir.empty() || rootPath.empty())
        return {};
    const auto root = HeldDirectory::open(rootPath, Purpose::forList);
    if (!root)
        return {};  // a missing drive is fine
    const std::string chunks = platform::leafName(chunksDir);
    auto found = subPasta(*root, platform::leafName(quelvarDir), access::kDriveFolder, relato);
    if (!found)
        return fail(wrapError("%s: %w",
                              platform::childPath(root->path(), platform::leafName(quelvarDir)),
                              found.error()));
    HeldDirectory quelvar = std::move(found->pasta);
    if (!found->feita && isOurs(quelvar) && !temLista(quelvar, access::kDriveFolder)) {
        // An earlier release's, open to every user: it holds no program and no secret, so it
        // gets its list in place.
        quelvar.close();
        const auto ajustada =
            ajustaNoLugar(*root, platform::leafName(quelvarDir), access::kDriveFolder, relato);
        if (!ajustada)
            return fail(wrapError("%s: %w", quelvarDir, ajustada.error()));
        auto again = root->openChild(platform::leafName(quelvarDir), Purpose::forList);
        if (!again)
            return fail(wrapError("%s: %w", quelvarDir, again.error()));
        quelvar = std::move(*again);
    } else if (!found->feita && !isOurs(quelvar)) {
        if (guardaDados(quelvar, chunks)) {
            relato.push_back(
                sprintf("[pastas] %s nao foi feita por este programa e guarda os dados de %s: "
                        "fica onde esta, como esta",
                        quelvar.path(), chunksDir));
            return {};
        }
        const std::string dir = quelvar.path();
        quelvar.close();
        auto replaced = garantePastaNossa(dir, SeNaoForNossa::kPara, relato);
        if (!replaced)
            return fail(wrapError("%s: %w", dir, replaced.error()));
        quelvar = std::move(*replaced);
    }
    return preparaPastaDeChunks(quelvar, chunks, relato);
}

}  // namespace

bool ehPastaNossa(const HeldDirectory& folder) {
    return isOurs(folder);
}

bool temListaDestaExecucao(const HeldDirectory& folder) {
    return temLista(folder, listaDaPasta(folder.path()));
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

std::vector<platform::TreeLeftover> removePostasDeLadoDe(const std::string& dir) {
    const auto pastas = pastasPostasDeLado();
    if (!pastas)
        return {{dir, pastas.error()}};
    std::vector<PastaPostaDeLado> pendentes;
    std::vector<platform::TreeLeftover> leftovers;
    for (const PastaPostaDeLado& pasta : *pastas) {
        if (pasta.pasta != dir) {
            pendentes.push_back(pasta);
            continue;
        }
        const auto parent = HeldDirectory::openRoot(platform::parentDirectory(pasta.deLado));
        const std::string name = platform::leafName(pasta.deLado);
        if (!parent) {
            leftovers.push_back({pasta.deLado, parent.error()});
            pendentes.push_back(pasta);
            continue;
        }
        if (parent->entryType(name) == platform::EntryType::missing)
            continue;  // gone already
        // Only the very folder put aside: one a user put at the name since is not it.
        std::optional<std::uint64_t> index;
        if (auto aside = parent->openChild(name, Purpose::forList)) {
            if (const auto identity = aside->identity();
                identity && textoDeIdentidade(*identity) == pasta.identidade)
                index = identity->index;
        }
        if (!index) {
            setupLogf("[uninstall] %s nao e a pasta posta de lado registrada: fica como esta",
                      pasta.deLado);
            continue;
        }
        auto left = parent->removeEntriesWhere(
            [&](const HeldDirectory::EntrySeen& seen) {
                return seen.type == platform::EntryType::directory && seen.name == name &&
                       seen.index == index;
            },
            [&](const std::string&) {
                setupLogf("[uninstall] %s, posta de lado por uma execucao interrompida, removida",
                          pasta.deLado);
            });
        if (!left.empty())
            pendentes.push_back(pasta);
        for (platform::TreeLeftover& entry : left)
            leftovers.push_back(std::move(entry));
    }
    if (pendentes.size() != pastas->size()) {
        if (auto noted = anotaPastasPostasDeLado(pendentes); !noted)
            leftovers.push_back({dir, noted.error()});
    }
    return leftovers;
}

Status recuperaPastasPostasDeLado() {
    const auto pastas = pastasPostasDeLado();
    if (!pastas)
        return fail(pastas.error());
    std::set<std::string> dirs;
    for (const PastaPostaDeLado& pasta : *pastas)
        dirs.insert(pasta.pasta);
    for (const std::string& dir : dirs) {
        // A drive's folder waits, recorded, while its drive is away: the install and data
        // folders need it not.
        if (dir != layout().quelvarDir && dir != layout().dataDir &&
            !HeldDirectory::open(platform::parentDirectory(dir), Purpose::forList))
            continue;
        if (auto prepared = preparaPastaCompartilhada(dir); !prepared)
            return fail(wrapError("%s: %w", dir, prepared.error()));
    }
    return {};
}

Status preparaDiretorios(const std::vector<DriveConfig>& drives) {
    const Layout& settings = layout();
    if (auto secured = preparaPastaCompartilhada(settings.dataDir); !secured)
        return fail(wrapError("%s: %w", settings.dataDir, secured.error()));
    return preparaPastasDeChunks(drives);
}

void entregaPastasDeChunksDaInstalacao() {
    if (!contaDestaExecucao())
        return;
    // Read through the data folder the mode holds: nobody can put another in its place. Without
    // a configuration there are no drives to hand over.
    if (platform::entryTypeAt(configPath()) == platform::EntryType::missing)
        return;
    const auto config = loadConfig();
    if (!config) {
        setupLogf("[pastas] AVISO: as pastas de chunks nao foram conferidas: %v", config.error());
        return;
    }
    const std::vector<DriveConfig> drives =
        config->DriveConfigs.value_or(std::vector<DriveConfig>{{"C", 0}});
    if (auto prepared = preparaPastasDeChunks(drives); !prepared)
        setupLogf("[pastas] AVISO: as pastas de chunks nao foram conferidas: %v", prepared.error());
}

Status preparaPastasDeChunks(const std::vector<DriveConfig>& drives) {
    const Layout& settings = layout();
    auto instalacao = seguraPastaNossa(settings.quelvarDir, SeNaoForNossa::kPara);
    if (!instalacao)
        return fail(wrapError("%s: %w", settings.quelvarDir, instalacao.error()));
    // A drive without its chunk folder is no reason to stop: the install goes on, and the log
    // says why that drive has none.
    std::set<char> letters;
    for (const DriveConfig& drive : drives) {
        if (!isDriveLetter(drive.Letter))
            continue;  // never a path of the caller's choosing, whatever let it through
        if (!letters.insert(char(drive.Letter.front() & ~0x20)).second)
            continue;  // one folder, however many reservations name its drive
        const std::string chunksDir = chunksDirFor(drive.Letter);
        std::vector<std::string> relato;
        Status prepared;
        {
            const std::lock_guard lock(preparationMu);
            prepared =
                mesmoNome(platform::parentDirectory(chunksDir), settings.quelvarDir)
                    ? preparaPastaDeChunks(*instalacao, platform::leafName(chunksDir), relato)
                    : preparaChunksDoDrive(chunksDir, relato);
        }
        for (const std::string& line : relato)
            setupLog(line);
        if (!prepared)
            setupLogf("[pastas] AVISO: o drive %s fica sem pasta de chunks: %v", drive.Letter,
                      prepared.error());
    }
    return {};
}

}  // namespace quelvar
