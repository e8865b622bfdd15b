// What an operation that changes the machine has begun, kept where only administrators can
// write (see layout().machineStateKey), so that the next run can finish or undo it if this one is
// cut off: ended from Task Manager, a power cut, a restart for an update.
//
// Four records, each one value written in one piece and on disk before the step it announces:
//   - the operation: an install (from the host's registration until every piece of it is in
//     place), with what stood on the machine before it began, or an uninstall (from its first
//     removal to its last);
//   - a placement: the staging folder whose programs are being put in place, and how far it got;
//   - the folders put aside to be replaced by new ones, until their entries are back;
//   - the staging folders made and not yet removed, which alone the sweep removes.
// The first two name the process that wrote them, so that no run heals what a live one is still
// doing; the others are written only under the machine's operation lock, which recovery takes too.
// The next run reads them before anything else and trusts nothing in them it has not checked: a
// staging folder's name must have the shape this program gives it, and a placed name must be one
// of the programs the layout knows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/file_entries.hpp"
#include "platform/machine_state.hpp"

namespace quelvar {

// This run's mark in the records: tells an operation of this very process (a failed install
// whose wizard is still up) from one a run before it left behind.
const std::string& sessaoAtual();

// What stood on the machine when an install began, as far as an undo needs it: only what the
// install added is taken away, and what it replaced is put back.
struct EstadoAnterior {
    // A configuration file stood at configPath(); its content is kept apart (guardaConfiguracao-
    // Anterior) for as long as the install's record says it is under way.
    bool configuracao = false;
    // The agent programs stood in their places. Every install that placed them wrote the
    // autostart values right after, which name those fixed paths: they stood too, and stay.
    bool programas = false;
    // Which of the programs stood, by image name, when the record tells them one by one
    // (`programasUmAUm`; records before it do not): an undo takes away only the others, and one
    // program that stood alone is not removed with the two the install added.
    bool programasUmAUm = false;
    std::vector<std::string> programasQueEstavam;
    // Where the installation that stood started its agents: the "InicioDosAgentes" note then
    // (kInicioPelaTarefa or kInicioNoLogon) and the autostart user note, SID by SID. An undo of a
    // re-install puts that place back, so the earlier installation comes back whole, its start
    // with it, and not started the new way as another account (or twice). Empty when the record
    // names none (an earlier release's, or an installation from before the note): the undo then
    // leaves the autostart as it stands.
    std::string inicio;
    std::vector<std::string> usuariosDoInicio;
};

struct RegistroDeOperacao {
    static constexpr const char* kInstalacao = "instalacao";
    static constexpr const char* kDesinstalacao = "desinstalacao";
    // From the moment it stops the agents until it has started them again: a run after a cut
    // starts the programs in place (the placement leaves a whole set, old or new).
    static constexpr const char* kAtualizacao = "atualizacao";

    // An install's phases. Under way, its pieces are being put in place, and a run after a cut
    // undoes what it added. Completing, its programs, configuration and autostart values are in
    // place: that is an installation, which the next run keeps and a retry start completes
    // (the verified start, the setup copy and the Add/Remove Programs entry).
    static constexpr const char* kEmCurso = "em-curso";
    static constexpr const char* kConcluindo = "concluindo";

    std::string operacao;            // kInstalacao, kDesinstalacao or kAtualizacao
    std::string sessao;              // the run that began it
    platform::RunIdentity processo;  // that run's process
    // An install: the host the service registered for it, and its phase (kEmCurso or
    // kConcluindo). An update over an install still completing carries them, so that the
    // install's record comes back when the update ends.
    std::string hostID;
    std::string fase;
    EstadoAnterior antes;  // an install: what stood before it

    bool instalacaoConcluindo() const { return operacao == kInstalacao && fase == kConcluindo; }
};

// A record for this run: its session and process filled in.
RegistroDeOperacao novaOperacao(const char* operacao);

// Writes the record (replacing any earlier one); an error means it is not on disk, and the
// operation must not begin the step it would announce.
Status anotaOperacao(const RegistroDeOperacao& registro);
// The record left by an operation that has not ended; absent when there is none; an error when
// there is one that cannot be read as one (the caller must not take that for "none").
Result<std::optional<RegistroDeOperacao>> operacaoPendente();
// The operation has ended (completed, or undone by a later run); the configuration kept for it
// goes too.
Status encerraOperacao();

// The update has ended (done, failed, or finished by a later run): an install it found completing
// is again what the record says, and otherwise the record ends.
Status encerraAtualizacao(const RegistroDeOperacao& atualizacao);

// Whether the run that wrote the record is still at work: this very run (a failed install
// whose wizard is still up, which retry may yet finish), or another process that still runs.
bool deUmaExecucaoViva(const RegistroDeOperacao& registro);

// The configuration file an install is about to replace, kept beside the records (where only
// administrators read: it holds the host's credential) until the install's record ends.
Status guardaConfiguracaoAnterior(std::string_view conteudo);
Result<std::optional<std::string>> configuracaoAnterior();
// Once the install's own configuration is part of an installation (its record completing), the
// earlier one is of no further use and is not kept.
Status descartaConfiguracaoAnterior();

struct RegistroDeColocacao {
    static constexpr const char* kPreparo = "preparo";      // staging; nothing moved yet
    static constexpr const char* kColocacao = "colocacao";  // renames under way
    // Every new program in place, each rename on the disk: nothing is to go back, whatever
    // becomes of the record's removal.
    static constexpr const char* kConcluida = "concluida";

    std::string sessao;
    platform::RunIdentity processo;
    std::string fase;     // kPreparo or kColocacao
    std::string preparo;  // the staging folder's name, inside the install folder
    // Renames under way: the staging folder's file identity, so that the next run returns
    // programs only from the very folder this run made, never from one put under its name.
    std::string identidade;
    std::vector<std::string> nomes;  // the file names being placed, in placement order
};

Status anotaColocacao(const RegistroDeColocacao& registro);
Result<std::optional<RegistroDeColocacao>> colocacaoPendente();
Status encerraColocacao();

// A folder a preparation put aside to make a new one in its place, from just before the rename
// until its entries are back: a cut in between leaves entries (a chunk store among them) in the
// aside folder, and only the record says which folder that is, so that nothing a user named so
// is ever taken for it.
struct PastaPostaDeLado {
    std::string pasta;       // the folder it stood as
    std::string deLado;      // where it went: `pasta` + ".anterior-" + 16 hex digits
    std::string identidade;  // its file identity (textoDeIdentidade), which a rename keeps
};

// Every folder put aside whose entries are not all back yet; an error when the record cannot be
// read as one (never to be taken for none).
Result<std::vector<PastaPostaDeLado>> pastasPostasDeLado();
// Writes the list (an empty one ends the record).
Status anotaPastasPostasDeLado(const std::vector<PastaPostaDeLado>& pastas);

// The name a folder put aside beside `pasta` gets: ".anterior-" and 16 hex digits of `bytes`.
std::string nomeDeLado(const std::string& pasta, std::span<const unsigned char> bytes);

// A staging folder this program made and has not removed yet, named in its record before it
// exists, with its file index once it does: the sweep removes these and no other folder of that
// shape, which a user may have made in the install folder.
struct PreparoConhecido {
    std::string nome;    // ".preparo-" and 16 hex digits
    std::string indice;  // its file index in decimal, once known
};
Result<std::vector<PreparoConhecido>> preparosConhecidos();
// Adds the folder to the record, or updates the one of that name.
Status anotaPreparo(const PreparoConhecido& preparo);
// The folder is gone: it leaves the record.
Status esquecePreparo(const std::string& nome);

// A folder of the installation (the install, data or a chunk folder) that this program made with
// its list in the same call, by path and file identity (which no other folder takes while it
// stands): what tells it is ours where its list cannot be read back faithfully (Wine), and a
// second proof where it can. A folder made again replaces the note of the one before.
struct PastaFeita {
    std::string pasta;
    std::string identidade;  // textoDeIdentidade
    // The list it was made with, or last given while nobody else could hold it: what tells a
    // folder made for another account (or for every user, as releases before the lists for one
    // account made them, whose notes lack it) from one made for this one.
    std::string lista;
};
Result<std::vector<PastaFeita>> pastasFeitas();
Status anotaPastaFeita(const PastaFeita& feita);
// The folder is gone, and every folder noted below it: an identity the file system may give
// again (Wine's is an inode number) must never prove another folder ours.
Status esquecePastaFeita(const std::string& pasta);

// The account whose host the installation is, as the install that registered it logged in (its
// e-mail address, compared without regard to letter case): an unattended install repeated on
// this machine keeps the host only for that account. Noted beside the records, where only
// administrators read; gone with the uninstall. Absent for an installation made before it was
// noted.
Status anotaConta(const std::string& email);
Result<std::optional<std::string>> contaAnotada();
Status esqueceConta();

// The account (a SID text) in whose own registry the autostart values were written: noted before
// they are, so that whoever uninstalls (another administrator, SYSTEM) finds them, also once that
// user is logged off. Absent when they went to the machine's key, or for an installation made
// before it was noted (their values are in the installing account's HKCU).
Status anotaUsuarioDoAutostart(const std::string& sid);
Result<std::optional<std::string>> usuarioDoAutostart();
Status esqueceUsuarioDoAutostart();

// How the installation's agent and watchdog start: kInicioPelaTarefa (once per machine, at boot,
// by boot tasks: an install for the machine) or kInicioNoLogon (at a user's logon, from that
// user's Run key). Written by the autostart step before it changes anything; gone with the
// uninstall; absent for an installation made before it was noted.
inline constexpr std::string_view kInicioPelaTarefa = "tarefa";
inline constexpr std::string_view kInicioNoLogon = "logon";
Status anotaInicioDosAgentes(std::string_view como);
Result<std::optional<std::string>> inicioDosAgentes();
Status esqueceInicioDosAgentes();

// A folder's identity as the placement record writes it.
std::string textoDeIdentidade(const platform::FileIdentity& identity);

// Whether `name` has the shape of a staging folder's name: ".preparo-" and 16 hex digits.
bool nomeDePreparo(std::string_view name);

}  // namespace quelvar
