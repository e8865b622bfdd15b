// Placing programs that run elevated into the install folder, where ordinary users may write.
// Each program is staged in a fresh folder that only administrators can enter, held open so that
// nobody can change it, given its final protected access list, checked, and renamed into place
// through the same handle: what was checked is byte for byte what stands in place, and no placed
// program is ever writable by Users, whichever step fails.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/placement.hpp"
#include "platform/processes.hpp"

namespace quelvar {

// One staging and placement at a time: two pipelines must never interleave their files.
std::unique_lock<std::mutex> reservaColocacao();

// A fresh staging folder inside the install folder (the same volume, so placing is a rename),
// made with an administrators-only list in the same call under a random name, after the
// install folder itself has been made trustworthy. Its name is in the placement record before the
// folder exists, so a run cut off at any point leaves nothing the next run cannot find. Removed
// with what is left in it when it ends, and the record with it, unless it must be kept.
class AreaDePreparo {
  public:
    static Result<AreaDePreparo> abre();

    AreaDePreparo(AreaDePreparo&&) noexcept;
    AreaDePreparo& operator=(AreaDePreparo&&) = delete;
    AreaDePreparo(const AreaDePreparo&) = delete;
    AreaDePreparo& operator=(const AreaDePreparo&) = delete;
    ~AreaDePreparo();

    std::string caminho(std::string_view name) const;
    const std::string& pasta() const { return path_; }
    // The staging folder and the install folder, held while the area is open: every file is
    // written, flushed and renamed relative to one of them, never by a path.
    const platform::HeldDirectory& pastaSegura() const { return held_; }
    const platform::HeldDirectory& instalacao() const { return install_; }
    // The folder's own name, as the placement record holds it.
    const std::string& nome() const { return name_; }

    // Keeps the folder and its record when it ends: a program that could not be put back is
    // still in it, for the next run to return.
    void guarda() { keep_ = true; }

  private:
    AreaDePreparo(platform::HeldDirectory install, platform::HeldDirectory held, std::string name)
        : install_(std::move(install)),
          held_(std::move(held)),
          path_(held_.path()),
          name_(std::move(name)) {}
    platform::HeldDirectory install_;
    platform::HeldDirectory held_;
    std::string path_;
    std::string name_;
    bool keep_ = false;
};

// Has the staged file `nome` on disk, then holds it and gives it the program's protected list,
// before anything reads it.
Result<platform::HeldFile> protegePreparado(const AreaDePreparo& area, const std::string& nome);

// Proves, through a handle that admits no writer, that a file is one of ours.
using ConfereArquivo = std::function<Status(const platform::HeldFile& file)>;

struct Colocacao {
    platform::HeldFile novo;  // staged, protected and checked
    std::string destino;
    std::string nome;  // file name, for errors and the aside copy
    // What stood at the destination goes back when the set fails. It gets the program's protected
    // list again (a program placed by an older setup may still carry the folder's grant) only
    // once this proves it ours: anything else, a user's file among them, goes back as it was.
    // Empty: never protected again.
    ConfereArquivo confereAnterior;
};

struct FalhaDeColocacao {
    std::string nome;  // the program that could not be placed
    Error error;
};

// What placement does with a program still running from one of the destinations. Moving its
// file aside would leave it running from the staging folder (which then cannot be removed) while
// the new program is started beside it: never two agents.
enum class SeEmExecucao {
    // Ended, the watchdog first (it would start the agent again), and waited for, a few rounds;
    // the placement is refused when one still runs after them. For the agent programs, which
    // the setup stops anyway before it replaces them.
    Encerra,
    // The placement is refused. For the setup copy: another setup instance running from it may be
    // in the middle of an uninstall.
    Recusa,
};

// Gives a file put back in its place the program's protected list once `confere` proves it ours
// through its handle; otherwise leaves its list as it was and says so in the setup log, under
// `etiqueta`.
void reprotegeSeNosso(platform::HeldFile& devolvido, const ConfereArquivo& confere,
                      std::string_view etiqueta);

// Ends what runs from `destinos`, the watchdog first (it would start the agent again), a few
// rounds, each waited for; returns what still runs after them.
std::vector<platform::RunningProgram> encerraOQueRodaDe(const std::vector<std::string>& destinos);

// Puts every staged program in its place, or none: first nothing may run from a destination
// (see SeEmExecucao); then the placement record says that renames begin, what stood there is
// moved aside, and when one cannot be placed, those already placed go back to the staging area
// and what stood there returns (protected again when proven ours). Cut off between two renames, the
// next run finds the record and puts every old program back.
std::optional<FalhaDeColocacao> colocaJuntos(std::vector<Colocacao>& itens, AreaDePreparo& area,
                                             SeEmExecucao seEmExecucao);

}  // namespace quelvar
