// Taking the installation's folders before anything below them is touched.
#include "setup/footprint/held_footprint.hpp"

#include <algorithm>

#include "base/text_format.hpp"
#include "platform/files.hpp"
#include "setup/footprint/directories.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {
namespace {

using platform::EntryType;
using platform::HeldDirectory;

// Whether a record says that a preparation cut short put `dir` aside: its entries wait to come
// back, into a folder made for them.
bool foiPostaDeLado(const std::string& dir) {
    const auto pastas = pastasPostasDeLado();
    return pastas && std::any_of(pastas->begin(), pastas->end(),
                                 [&](const PastaPostaDeLado& p) { return p.pasta == dir; });
}

// One folder: judged from its parent's listing (C:\ and C:\ProgramData, which users cannot
// redirect), never through what stands at its name.
Result<std::optional<HeldDirectory>> seguraUma(const std::string& dir, bool fazSeFaltar,
                                               UsoDaPegada uso) {
    const std::string parent = platform::parentDirectory(dir);
    const std::string name = dir.substr(parent.size() + 1);
    EntryType standing = EntryType::missing;
    {
        // Let go before the folder is prepared: putting it aside renames it inside the parent.
        const auto above = HeldDirectory::open(parent, HeldDirectory::Purpose::forList);
        if (above) {
            standing = above->entryType(name);
        } else if (platform::entryTypeAt(parent) != EntryType::missing) {
            return fail(wrapError("%s: %w", parent, above.error()));
        }
        if (standing == EntryType::link) {
            // The link itself goes, where the system can open it without following it; nothing
            // is ever done through it.
            (void)above->removeEntry(name);
            standing = above->entryType(name);
            if (standing == EntryType::link) {
                return fail(
                    sprintf("um link ocupa o lugar de %s e nao pode ser removido sem ser "
                            "seguido; nada atras dele foi tocado",
                            dir));
            }
            setupLogf("[pastas] %s era um link; so o link foi removido, o destino nao foi tocado",
                      dir);
        }
    }
    if (standing == EntryType::other)
        return fail(sprintf("%s: ja existe um arquivo com esse nome", dir));
    if (standing == EntryType::missing && !fazSeFaltar)
        return std::optional<HeldDirectory>();
    auto held =
        seguraPastaNossa(dir, uso == UsoDaPegada::kRemocao ? SeNaoForNossa::kSeguraParaRemover
                                                           : SeNaoForNossa::kPara);
    if (!held)
        return fail(held.error());
    return std::optional<HeldDirectory>(std::move(*held));
}

}  // namespace

Result<PegadaSegura> seguraPegada(UsoDaPegada uso) {
    const Layout& settings = layout();
    PegadaSegura pegada;
    auto dados = seguraUma(settings.dataDir, true, uso);
    if (!dados)
        return fail(wrapError("%s: %w", settings.dataDir, dados.error()));
    pegada.dados = std::move(*dados);
    auto instalacao = seguraUma(settings.quelvarDir, foiPostaDeLado(settings.quelvarDir), uso);
    if (!instalacao)
        return fail(wrapError("%s: %w", settings.quelvarDir, instalacao.error()));
    pegada.instalacao = std::move(*instalacao);
    pegada.instalacaoNossa = pegada.instalacao && ehPastaNossa(*pegada.instalacao);
    return pegada;
}

Result<HeldDirectory> seguraPastaDeDados() {
    auto dados = seguraUma(layout().dataDir, true, UsoDaPegada::kAlteracao);
    if (!dados)
        return fail(dados.error());
    if (!*dados)
        return fail(layout().dataDir + ": nao foi feita");
    return std::move(**dados);
}

Result<HeldDirectory> seguraPastaDeInstalacao() {
    return seguraPastaNossa(layout().quelvarDir, SeNaoForNossa::kPara);
}

}  // namespace quelvar
