/*
 * Creates the folders an install needs and sets Windows access rights on them and on its programs
 * by running icacls. In preparaDiretorios a main folder that cannot be created ends the work with
 * an error, while a failed grant is logged and comes back as a warning in the result. Restricting
 * a program belongs after the grant on its folder, because that grant recurses and would give
 * Users the modify right again.
 */
#include "setup/directories.hpp"

#include "platform/platform.hpp"
#include "setup/layout.hpp"
#include "setup/processes.hpp"
#include "setup/setup_log.hpp"

namespace quelvar {

// The letter enters the format unchecked, so a caller filters it with isDriveLetter first, as
// preparaDiretorios does.
std::string chunksDirFor(const std::string& letter) {
    return sprintf(layout().chunksDirFormat, letter);
}

// The group is given by SID because its display name changes with the Windows language. (OI)(CI)
// lets files and folders created later inherit the right, and /T applies it to those already
// there.
Status concedeAcessoUsuarios(const std::string& dir) {
    if (auto run = runHidden("icacls", {dir, "/grant", "*S-1-5-32-545:(OI)(CI)M", "/T", "/C"});
        !run) {
        return fail(wrapError("icacls em %s: %w", dir, run.error()));
    }
    return {};
}

Result<PreparedDirectories> preparaDiretorios(const std::vector<DriveConfig>& drives) {
    const Layout& settings = layout();
    for (const std::string& dir : {settings.quelvarDir, settings.dataDir}) {
        if (auto created = platform::createDirectories(dir); !created) {
            return fail(wrapError("%s: %w", dir, created.error()));
        }
    }
    for (const DriveConfig& drive : drives) {
        if (!isDriveLetter(drive.Letter))
            continue;  // never a path of the caller's choosing, whatever let it through
        (void)platform::createDirectories(chunksDirFor(drive.Letter));  // a missing drive is fine
    }
    PreparedDirectories prepared;
    for (const std::string& dir : {settings.quelvarDir, settings.dataDir}) {
        if (auto granted = concedeAcessoUsuarios(dir); !granted) {
            setupLogf(
                "[c20] AVISO: %v — o agente (usuario comum) pode nao conseguir gravar em %s. "
                "Sintoma tipico: agent.log de 0 bytes e ajuste do dashboard que nao persiste. "
                "Reinstalar depois de resolver corrige.",
                granted.error(), dir);
            prepared.avisos.push_back("AVISO: permissao de " + dir +
                                      " nao pode ser ajustada — ver setup.log");
        }
    }
    return prepared;
}

Status protegeExecutavel(const std::string& path) {
    // /inheritance:r drops what the folder passes down, including the Users modify right; /grant:r
    // replaces earlier explicit grants to these three instead of adding to them.
    if (auto run = runHidden("icacls", {path, "/inheritance:r", "/grant:r", "*S-1-5-32-544:(F)",
                                        "*S-1-5-18:(F)", "*S-1-5-32-545:(RX)"});
        !run) {
        return fail(wrapError("icacls em %s: %w", path, run.error()));
    }
    return {};
}

std::optional<std::string> protegeExecutavelComAviso(const std::string& path) {
    const Status protectedFile = protegeExecutavel(path);
    if (protectedFile)
        return std::nullopt;
    setupLogf(
        "[c20] AVISO: %v — um usuario comum poderia substituir %s, que roda como administrador.",
        protectedFile.error(), path);
    return "AVISO: permissao de " + path + " nao pode ser restrita — ver setup.log";
}

}  // namespace quelvar
