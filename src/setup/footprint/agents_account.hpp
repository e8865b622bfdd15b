// The one account the agent programs run as, and the lists the installation's folders get for
// it: only that account (with administrators and SYSTEM) writes below the installation.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "setup/footprint/access_lists.hpp"

namespace quelvar {

// NT AUTHORITY\LocalService: the agents' account of an install for the machine, which starts
// them at boot, once, with nobody logged on.
inline constexpr const char* kContaDeServicoLocal = "S-1-5-19";

// The account whose lists this run gives the installation's folders: the installation's from the
// start of every mode, the one an install chose from its folders' step on. None while nothing
// names one (a first run): the folders are then made for administrators alone.
// The wizard's start names it on one thread and its operations use it on another.
std::optional<access::AgentAccount> contaDestaExecucao();
void usaContaNestaExecucao(std::optional<access::AgentAccount> conta);

// The list the folder `dir` (the install folder, the data folder, a drive's Quelvar folder) is
// made with in this run.
std::string listaDaPasta(const std::string& dir);

// What the lists pass down below `dir` (the install, data or a chunk folder), for a hand-over:
// absent while no account is named.
std::optional<access::ContentLists> conteudoDaPasta(const std::string& dir);

// The list a chunk folder gets in this run; empty while no account is named (no chunk folder is
// made then).
std::string listaDeChunks();

// config.json's own list in this run; empty while no account is named (what the data folder
// passes down, administrators only).
std::string listaDaConfiguracao();

// The account a new install's agents run as, chosen with its autostart: the desktop user whose
// logon starts them (`usuario`, a SID), which the system must confirm to be one person's account;
// LocalService for an install for the machine (`usuario` empty).
Result<access::AgentAccount> contaParaInstalacao(const std::string& usuario);

// The installation's account: as its install noted it; for one made before it was noted, the
// user noted for its autostart values, or LocalService when its agents started for every user
// from the machine's Run key (the boot start takes them over). Absent when nothing is installed.
Result<std::optional<access::AgentAccount>> contaDaInstalacao();

// Noted where only administrators read, beside the operation records; gone with the uninstall.
Status anotaContaDosAgentes(const access::AgentAccount& conta);
Status esqueceContaDosAgentes();
// Notes this run's account when none is noted: the completion of an install cut off after it
// turned "concluindo" but before its notes, whose account this run took from how its agents
// start (noted with its autostart, before that phase).
Status anotaContaDosAgentesQueFalta();

// A folder whose entries are being handed over to this run's account (given what its list
// passes down), from before the first is touched until the last has it: a run cut meanwhile is
// followed by one that hands them over again, all of them (it is done again whole, each entry
// getting the same list).
Status anotaEntregaPendente(const std::string& pasta);
Status esqueceEntregaPendente(const std::string& pasta);
// A record that cannot be read counts as pending: doing it again changes nothing.
bool entregaPendente(const std::string& pasta);

// Whether `sid` may own the configuration the setup trusts: administrators, SYSTEM, or the
// agents' account of this run (which may rewrite it by renaming a new copy over it).
bool podeSerDonoDaConfiguracao(const std::string& sid);

}  // namespace quelvar
