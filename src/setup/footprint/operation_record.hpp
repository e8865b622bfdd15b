// What an operation that changes the machine has begun, kept where only administrators can
// write (see layout().machineStateKey), so that the next run can finish or undo it if this one is
// cut off: ended from Task Manager, a power cut, a restart for an update.
//
// Two records, each one value written in one piece and on disk before the step it announces:
//   - the operation: an install (from the host's registration until every piece of it is in
//     place) or an uninstall (from its first removal to its last);
//   - a placement: the staging folder whose programs are being put in place, and how far it got.
// The next run reads them before anything else and trusts nothing in them it has not checked: a
// staging folder's name must have the shape this program gives it, and a placed name must be one
// of the programs the layout knows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/platform.hpp"

namespace quelvar {

// This run's mark in the records: tells an operation of this very process (a failed install
// whose wizard is still up) from one a run before it left behind.
const std::string& sessaoAtual();

struct RegistroDeOperacao {
    static constexpr const char* kInstalacao = "instalacao";
    static constexpr const char* kDesinstalacao = "desinstalacao";

    std::string operacao;  // kInstalacao or kDesinstalacao
    std::string sessao;    // the run that began it
    std::string hostID;    // an install: the host the service registered for it
};

// Writes the record (replacing any earlier one); an error means it is not on disk, and the
// operation must not begin the step it would announce.
Status anotaOperacao(const RegistroDeOperacao& registro);
// The record left by an operation that has not ended; absent when there is none. A record that
// cannot be read as one is returned with an empty `operacao`.
std::optional<RegistroDeOperacao> operacaoPendente();
// The operation has ended (completed, or undone by a later run).
Status encerraOperacao();

struct RegistroDeColocacao {
    static constexpr const char* kPreparo = "preparo";      // staging; nothing moved yet
    static constexpr const char* kColocacao = "colocacao";  // renames under way

    std::string sessao;
    std::string fase;     // kPreparo or kColocacao
    std::string preparo;  // the staging folder's name, inside the install folder
    // Renames under way: the staging folder's file identity, so that the next run returns
    // programs only from the very folder this run made, never from one put under its name.
    std::string identidade;
    std::vector<std::string> nomes;  // the file names being placed, in placement order
};

Status anotaColocacao(const RegistroDeColocacao& registro);
std::optional<RegistroDeColocacao> colocacaoPendente();
Status encerraColocacao();

// A folder's identity as the placement record writes it.
std::string textoDeIdentidade(const platform::FileIdentity& identity);

// Whether `name` has the shape of a staging folder's name: ".preparo-" and 16 hex digits.
bool nomeDePreparo(std::string_view name);

}  // namespace quelvar
