// The agent programs this program placed, by path and file identity: what tells a program in the
// install folder is the one placed there, and not a file someone put under its name (a user's
// own folder adopted with its entries, a copy, a swap after the install). A signature says who
// made a file, not who put it there or who may change it.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/placement.hpp"

namespace quelvar {

struct ProgramaColocado {
    std::string caminho;
    std::string identidade;  // textoDeIdentidade
};

// Kept beside the operation records, where only administrators write; an error when the record
// cannot be read as one (never to be taken for none).
Result<std::vector<ProgramaColocado>> programasColocados();

// Notes each held file, just put in its place, under its path (replacing what the path had).
Status anotaProgramasColocados(const std::vector<const platform::HeldFile*>& colocados);

// The programs are gone (the uninstall): an identity the file system gives again must never
// prove another file placed here.
Status esqueceProgramasColocados();

// Whether `file`, held at `caminho`, is the file this program placed there.
bool ehProgramaColocado(const platform::HeldFile& file, const std::string& caminho);

}  // namespace quelvar
