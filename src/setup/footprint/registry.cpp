// The Add/Remove Programs entry and the setup copy it points to.
#include "setup/footprint/registry.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "base/text_format.hpp"
#include "platform/account.hpp"
#include "platform/files.hpp"
#include "platform/machine_state.hpp"
#include "platform/placement.hpp"
#include "platform/program.hpp"
#include "platform/system.hpp"
#include "setup/children/processes.hpp"
#include "setup/footprint/access_lists.hpp"
#include "setup/footprint/directories.hpp"
#include "setup/footprint/placement.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {
namespace {

// Places the setup copy as copiaSetupPara says; the result is its size in bytes.
Result<std::uint64_t> colocaCopiaDoSetup(const std::string& destino) {
    // The bytes come through the handle held since the program started, proven to be the file it
    // runs from: a file put under the program's name meanwhile is never what gets copied.
    auto self = platform::ownImage();
    if (!self)
        return fail(wrapError("leitura do proprio executavel: %w", self.error()));
    if (asciiLower(self->path) == asciiLower(destino)) {
        // Already running from its installed place, so it cannot be replaced; a copy placed by an
        // older setup may still carry the folder's grant to Users, and gets the program's list.
        if (auto protectedCopy = platform::protectOwnImage(access::kProgram); !protectedCopy)
            return fail(wrapError("acesso de %s: %w", destino, protectedCopy.error()));
        return static_cast<std::uint64_t>(self->bytes.size());
    }
    // Add/Remove Programs runs this copy elevated: it is placed the way the agent programs are,
    // written where only administrators can reach (through the staging folder's handle, the
    // install folder made and held as ours first), protected, and renamed into place by handle.
    const auto reserved = reservaColocacao();
    auto area = AreaDePreparo::abre();
    if (!area)
        return fail(area.error());
    const std::string staged = "QuelvarSetup.exe";
    if (auto written = area->pastaSegura().writeFile(staged, self->bytes); !written)
        return fail(written.error());
    std::vector<Colocacao> copy(1);
    auto held = protegePreparado(*area, staged);
    if (!held)
        return fail(held.error());
    // Nothing proves an older copy ours, so one that comes back after a failed placement keeps
    // its list; the caller then withdraws the entry that would run it elevated.
    copy[0] = {.novo = std::move(*held), .destino = destino, .nome = "QuelvarSetup.exe"};
    if (const auto failed = colocaJuntos(copy, *area, SeEmExecucao::Recusa))
        return fail(failed->error);
    return static_cast<std::uint64_t>(self->bytes.size());
}

// What the installation takes on disk in kilobytes, rounded up, as the entry shows it: the setup
// copy and the three agent programs as they stand in the install folder, each measured through
// the folder's handle (a link in a program's place counts for nothing). Only a folder of ours is
// believed; one that is not, or a program that cannot be measured, leaves its part out, since
// the size is a hint for the person reading the list and never worth the entry.
std::uint64_t tamanhoEmKilobytes(std::uint64_t bytesDoSetup) {
    std::uint64_t bytes = bytesDoSetup;
    auto install = platform::HeldDirectory::open(layout().quelvarDir,
                                                 platform::HeldDirectory::Purpose::forList);
    if (install && ehPastaNossa(*install)) {
        for (const AgentProgram& program : layout().agentPrograms) {
            if (auto size = install->fileSize(program.image()); size)
                bytes += *size;
            else
                setupLogf("[uninstall] o tamanho de %s fica fora da entrada: %v", program.image(),
                          size.error());
        }
    } else {
        setupLogf("[uninstall] o tamanho dos programas fica fora da entrada: %s",
                  install ? layout().quelvarDir + " nao e nossa" : install.error().text());
    }
    return (bytes + 1023) / 1024;
}

// The local date, as the entry's InstallDate has it (YYYYMMDD).
std::string dataLocal() {
    const platform::LocalTime now = platform::localNow();
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04d%02d%02d", now.year, now.month, now.day);
    return text.data();
}

}  // namespace

Status copiaSetupPara(const std::string& destino) {
    if (auto placed = colocaCopiaDoSetup(destino); !placed)
        return fail(placed.error());
    return {};
}

Status registraUninstall() {
    const Layout& settings = layout();
    auto copied = colocaCopiaDoSetup(settings.setupExe);
    if (!copied) {
        apagaEntradaUninstall();
        return fail(wrapError("%w; a entrada de Adicionar/Remover foi retirada", copied.error()));
    }
    struct Value {
        const char* name;
        const char* type;
        std::string data;
    };
    std::vector<Value> values = {
        {"DisplayName", "REG_SZ", "Quelvar"},
        {"DisplayVersion", "REG_SZ", settings.agentVersion},
        {"Publisher", "REG_SZ", "Quelvar Tecnologia"},
        {"DisplayIcon", "REG_SZ", settings.setupExe},
        {"InstallLocation", "REG_SZ", settings.quelvarDir},
        {"InstallDate", "REG_SZ", dataLocal()},
        {"EstimatedSize", "REG_DWORD", std::to_string(tamanhoEmKilobytes(*copied))},
    };
    // The publisher's page, where the list links "more information"; a build without a site has
    // none to give.
    if (!settings.siteOrigin.empty())
        values.push_back({"URLInfoAbout", "REG_SZ", settings.siteOrigin});
    values.insert(
        values.end(),
        {
            {"UninstallString", "REG_SZ", "\"" + settings.setupExe + "\" /uninstall"},
            // What management tools and package managers run to remove it without a person.
            {"QuietUninstallString", "REG_SZ", "\"" + settings.setupExe + "\" /uninstall /quiet"},
            {"NoModify", "REG_DWORD", "1"},
            {"NoRepair", "REG_DWORD", "1"},
        });
    for (const Value& value : values) {
        std::vector<std::string> args = {
            "add", settings.uninstallRegKey, "/v", value.name, "/t", value.type, "/d", value.data,
            "/f"};
        args.insert(args.end(), settings.regView64.begin(), settings.regView64.end());
        if (auto written = runHidden("reg", args); !written) {
            return fail(wrapError("reg add %s: %w", value.name, written.error()));
        }
    }
    (void)runHidden("reg", {"delete", settings.uninstallRegKeyLegado, "/f"});
    setupLogf("[uninstall] entrada de Adicionar/Remover criada em %s", settings.uninstallRegKey);
    return {};
}

void apagaEntradaUninstall() {
    const Layout& settings = layout();
    std::vector<std::string> machineWide = {"delete", settings.uninstallRegKey, "/f"};
    machineWide.insert(machineWide.end(), settings.regView64.begin(), settings.regView64.end());
    (void)runHidden("reg", machineWide);
    (void)runHidden("reg", {"delete", settings.uninstallRegKeyLegado, "/f"});
}

}  // namespace quelvar
