// Creating the install, data and chunk folders with their access lists, and the warning when a list
// fails.
#include "setup/footprint/directories.hpp"

#include <optional>
#include <utility>

#include "setup/footprint/access_lists.hpp"
#include "setup/footprint/layout.hpp"
#include "setup/footprint/setup_log.hpp"

namespace quelvar {

std::string chunksDirFor(const std::string& letter) {
    return sprintf(layout().chunksDirFormat, letter);
}

Result<platform::DirectorySecured> preparaPastaCompartilhada(const std::string& dir) {
    if (auto parent = platform::createDirectories(platform::parentDirectory(dir)); !parent)
        return fail(parent.error());
    return platform::secureDirectory(dir, access::kSharedFolder);
}

std::string registraAvisoDeAcesso(const std::string& dir, const Error& error) {
    setupLogf(
        "[c20] AVISO: %v — o agente (usuario comum) pode nao conseguir gravar em %s. "
        "Sintoma tipico: agent.log de 0 bytes e ajuste do dashboard que nao persiste. "
        "Reinstalar depois de resolver corrige.",
        error, dir);
    return "AVISO: permissao de " + dir + " nao pode ser ajustada — ver setup.log";
}

Result<PreparedDirectories> preparaDiretorios(const std::vector<DriveConfig>& drives) {
    const Layout& settings = layout();
    std::vector<std::pair<std::string, MaybeError>> accessErrors;
    for (const std::string& dir : {settings.quelvarDir, settings.dataDir}) {
        const auto secured = preparaPastaCompartilhada(dir);
        if (!secured)
            return fail(wrapError("%s: %w", dir, secured.error()));
        accessErrors.emplace_back(dir, secured->accessError);
    }
    // Made after the install folder's list is in place, so the chunk folder on C inherits the
    // Users grant as it is created.
    for (const DriveConfig& drive : drives) {
        if (!isDriveLetter(drive.Letter))
            continue;  // never a path of the caller's choosing, whatever let it through
        (void)platform::createDirectories(chunksDirFor(drive.Letter));  // a missing drive is fine
    }
    PreparedDirectories prepared;
    for (const auto& [dir, error] : accessErrors) {
        if (error)
            prepared.avisos.push_back(registraAvisoDeAcesso(dir, *error));
    }
    return prepared;
}

}  // namespace quelvar
