// Removing an installation: from the wizard, or from Add/Remove Programs with "/uninstall".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/file_entries.hpp"
#include "setup/footprint/held_footprint.hpp"

namespace quelvar {

// Stops the agent programs, deletes the configuration, the autostart values and the services,
// removes the install and data directories and, last, both uninstall entries: while anything of
// the host stands, the entry leads back to it. Never stops short; reports each step and returns
// what stayed in place (also logged). `antesDoFim` runs before the record of the removal ends
// (the command line schedules its self-removal there), so that a cut before it leaves a record
// that the next run finishes.
//
// Everything below the installation's folders goes through `pegada` (taken for a removal: a
// folder not ours is still emptied, through its handle) and the roots above them, never by a
// path. Ends with the data folder made again as this program's own, for the log's last lines.
std::vector<platform::TreeLeftover> ExecutaUninstall(
    PegadaSegura& pegada, const std::function<void(std::string_view)>& passo = {},
    const std::function<void(const PegadaSegura&)>& antesDoFim = {});

// Whether the arguments after the program name hold an uninstall flag (any position).
bool ModoUninstall(const std::vector<std::string>& args);

// How the command-line uninstall ends: with a message box for the person who asked from
// Add/Remove Programs, or quietly (for management tools, where nobody could close a box), its
// lines on the console of whoever started it, when there is one.
enum class FimDaDesinstalacao { kCaixaDeMensagem, kSilencioso };

// The command-line uninstall: the sequence with its steps in the setup log, the removal of the
// program's own file when it runs from the install directory, and the ending asked for. True
// when nothing stayed but the program's own file, which goes once the program has ended.
bool ExecutaUninstallCLI(PegadaSegura& pegada,
                         FimDaDesinstalacao fim = FimDaDesinstalacao::kCaixaDeMensagem);

// Whether a message box can reach anyone: not when the machine's own account runs the program
// (a management tool), whose windows appear on a desktop nobody sees, where a box would wait
// forever and the tool with it.
bool caixaDeMensagemAlcancaAlguem();

// Whether what an uninstall left is only the running program's own file (its removal is
// scheduled), given that program's path.
bool soSobrouOProprioPrograma(const std::vector<platform::TreeLeftover>& leftovers,
                              const std::optional<std::string>& self);

// The note written beside the program's file in the closed install folder before the
// self-removal starts; the self-removal deletes it with the file, so a note that stays says the
// file stayed.
inline constexpr std::string_view kNotaDeRemocao = "LEIA-ME-remocao.txt";
std::string notaDeRemocao();
std::string textoDaNotaDeRemocao(const std::string& programPath);

// The command that deletes the program's file (and the note, `comNota`) and the emptied install
// directory once the program has ended, trying once a second, `tentativas` times.
std::string selfRemovalCommand(const std::string& programPath, bool comNota, int tentativas = 1800);

// Whether a path can stand in those commands as it is: inside quotes, where cmd still expands
// % and ! and a quote would end the quoting.
bool cabeNumComando(const std::string& path);

// Whether a program path lies inside the install directory (a separator must follow the
// directory's name: C:\Quelvar2 is not inside C:\Quelvar).
bool isInsideInstallDir(const std::string& programPath);

// Closes the install directory to everyone but administrators and SYSTEM, for the seconds before
// the self-removal deletes it by path, through a handle reached from its parent. Only a folder
// this program made with its list in the same call (`nossa`, and judged again on the folder
// reached now), whose handles nobody else can hold with more than that list gave; any other is
// left as it is, with kPastaQueNaoENossa.
inline constexpr std::string_view kPastaQueNaoENossa =
    "a pasta nao foi feita por este programa; a remocao atrasada, que age pelo caminho, so e "
    "agendada numa pasta dele";
Status fechaPastaDeInstalacao(bool nossa);

// The program's own file, to remove once it has ended, and whether its folder was closed.
struct AutoRemocao {
    std::string programa;
    bool pastaFechada = false;
};

// When the program runs from the install directory: closes the directory and returns what
// agendaAutoRemocao needs; otherwise nothing. A folder not closed keeps the copy: the log says
// why, and so does a note in the folder, written through its handle.
std::optional<AutoRemocao> preparaAutoRemocao(bool pastaNossa);

// Starts the delayed command that deletes the program's file and the emptied install directory;
// a failure to start it is logged.
void agendaAutoRemocao(const AutoRemocao& remocao);

}  // namespace quelvar
