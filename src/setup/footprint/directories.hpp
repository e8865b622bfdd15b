// The install's directories and who may write in them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/placement.hpp"
#include "setup/footprint/drive_config.hpp"

namespace quelvar {

// Makes the install and data directories real folders the program can trust, with the lists of
// this run's agents' account (failure stops the install), and a chunk directory per reservation,
// each reached through a folder held (the install folder, or the drive's root) and never through
// a link. A chunk directory, or a drive's Quelvar folder, that holds data and was not made by
// this program stays where it is and is logged; a drive without a chunk directory of this
// program's (no such drive, a link that cannot go) is logged and the install goes on.
Status preparaDiretorios(const std::vector<DriveConfig>& drives);

// The chunk folders of `drives`, each with this run's account's list: one of ours made for
// another account, or for every user as earlier releases made them, is handed over in place
// (its list, and what the list passes down to every chunk). The install folder is held too, made
// when missing. A drive without its chunk folder is logged and no error.
Status preparaPastasDeChunks(const std::vector<DriveConfig>& drives);

// The same for the drives the installed configuration names (an update, a repair: an earlier
// release's chunk folders are handed over to the account); what fails is logged, and the mode
// goes on with the chunk folders as they are.
void entregaPastasDeChunksDaInstalacao();

// The install or the data folder: a link in its place is removed and a real folder made, owned
// by Administrators, with this run's list (listaDaPasta). One made for another account, or for
// every user as earlier releases made it, is put aside and replaced as one not made by this
// program is, and what comes back is handed over to this run's account. A folder not made by this
// program that cannot be replaced, because a process works in it, stops it with a reason that
// names it; so does one that another process makes again every time it is put aside.
Status preparaPastaCompartilhada(const std::string& dir);

// What becomes of a folder that is not this program's.
enum class SeNaoForNossa {
    // Put aside and replaced by a new one with its entries; where it cannot be (a process works
    // in it), the mode stops with the reason, touching nothing below it.
    kPara,
    // An uninstall: held as it is, to be emptied through its handle only.
    kSeguraParaRemover,
};

// Whether a held folder is one this program made with its list in the same call (its list read
// back, or its identity as made and noted), for whichever account.
bool ehPastaNossa(const platform::HeldDirectory& folder);

// Whether it is, and carries the list this run gives it.
bool temListaDestaExecucao(const platform::HeldDirectory& folder);

// The same preparation, and the folder held (for listing) when it stands as this program's own.
Result<platform::HeldDirectory> seguraPastaNossa(const std::string& dir, SeNaoForNossa seNao);

// Called with the folder's path each time a folder not made by this program has been put aside,
// before a new one is made: tests make the folder again there, as a process racing the
// preparation would. Does nothing in the program.
inline std::function<void(const std::string& dir)>& pastaPostaDeLadoHook() {
    static std::function<void(const std::string&)> hook = [](const std::string&) {};
    return hook;
}

// Brings back what a preparation cut short left in the folders it had put aside, into the
// folders they stood as, prepared again as an install prepares them. An error says what stays
// where: nothing that needs those folders may go on.
Status recuperaPastasPostasDeLado();

// For an uninstall, which removes `dir` (the install or the data folder): every folder put aside
// from it whose entries never came back (a chunk store, a configuration of the installation being
// removed) goes too, found by its record and proven by its identity, and its record with it;
// brought back later, they would be an installation nobody asked for. What stayed is returned,
// and its record kept.
std::vector<platform::TreeLeftover> removePostasDeLadoDe(const std::string& dir);

// The chunk directory of a drive letter, e.g. D:\Quelvar\chunks.
std::string chunksDirFor(const std::string& letter);

}  // namespace quelvar
