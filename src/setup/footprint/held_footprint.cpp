// Taking the installation's folders before anything below them is touched.
#include "setup/footprint/held_footprint.hpp"

#include <algorithm>

#include "base/text_format.hpp"
#include "platform/account.hpp"
#include "platform/files.hpp"
#include "setup/footprint/access_lists.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/footprint/config.hpp"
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

// What stood at a folder's place before it was held: whether it was ours, and its owner.
struct Origem {
    bool nossa = false;
    std::optional<std::string> dono;
    // config.json's owner as it stood, read before anything below the folder was handed over
    // (which makes every file Administrators'); absent when there was none, or it was not read.
    std::optional<Result<std::string>> donoDaConfiguracao;
};

bool deAdministrador(const std::string& sid) {
    return sid == platform::kAdministratorsSid || sid == platform::kLocalSystemSid;
}

// One folder: judged from its parent's listing (C:\ and C:\ProgramData, which users cannot
// redirect), never through what stands at its name.
Result<std::optional<HeldDirectory>> seguraUma(const std::string& dir, bool fazSeFaltar,
                                               UsoDaPegada uso, Origem* origem = nullptr) {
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
        if (origem && standing == EntryType::directory) {
            if (auto before = above->openChild(name, HeldDirectory::Purpose::forList)) {
                origem->nossa = ehPastaNossa(*before);
                if (auto dono = before->owner())
                    origem->dono = *dono;
                // Through the folder held meanwhile, which nobody can rename or replace.
                if (before->entryType(configName()) == EntryType::other) {
                    auto config =
                        platform::HeldFile::open(platform::childPath(before->path(), configName()));
                    origem->donoDaConfiguracao =
                        config ? config->owner() : Result<std::string>(fail(config.error()));
                }
            }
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

// Whether the configuration the data folder holds may be believed, judged from the folder that
// stood there before it was held and from config.json's owner, read through the held folder.
// A folder of ours tells whether owners read back as given: under Wine they are made up, and
// nothing can be judged from them.
void julgaConfiguracao(const HeldDirectory& dados, const Origem& origem, PegadaSegura& pegada) {
    if (!dados.carries(listaDaPasta(dados.path())))
        return;
    const auto naoConfiavel = [&](std::string why) {
        pegada.configuracaoConfiavel = false;
        pegada.porQueNaoConfiavel = std::move(why);
        setupLogf("[pastas] a configuracao em %s nao e confiavel: %s", dados.path(),
                  pegada.porQueNaoConfiavel);
    };
    if (!origem.nossa && origem.dono && !deAdministrador(*origem.dono))
        return naoConfiavel(sprintf("a pasta foi feita por outra conta (%s)", *origem.dono));
    std::optional<Result<std::string>> dono = origem.donoDaConfiguracao;
    if (!dono) {
        if (dados.entryType(configName()) != EntryType::other)
            return;
        auto config = platform::HeldFile::open(platform::childPath(dados.path(), configName()));
        dono = config ? config->owner() : Result<std::string>(fail(config.error()));
    }
    if (!*dono)
        return naoConfiavel(
            sprintf("o dono de %s nao pode ser lido (%v)", configName(), dono->error()));
    // The agents' account may own it: it may rewrite the file by renaming a new copy over it.
    if (!podeSerDonoDaConfiguracao(**dono))
        return naoConfiavel(sprintf("%s foi escrito por outra conta (%s)", configName(), **dono));
}

}  // namespace

Result<PegadaSegura> seguraPegada(UsoDaPegada uso) {
    const Layout& settings = layout();
    PegadaSegura pegada;
    Origem origem;
    auto dados = seguraUma(settings.dataDir, true, uso, &origem);
    if (!dados)
        return fail(wrapError("%s: %w", settings.dataDir, dados.error()));
    pegada.dados = std::move(*dados);
    if (pegada.dados)
        julgaConfiguracao(*pegada.dados, origem, pegada);
    auto instalacao = seguraUma(settings.quelvarDir, foiPostaDeLado(settings.quelvarDir), uso);
    if (!instalacao)
        return fail(wrapError("%s: %w", settings.quelvarDir, instalacao.error()));
    pegada.instalacao = std::move(*instalacao);
    pegada.instalacaoNossa = pegada.instalacao && ehPastaNossa(*pegada.instalacao);
    return pegada;
}

Status ajustaPegadaParaConta(PegadaSegura& pegada) {
    const Layout& settings = layout();
    if (pegada.dados && !temListaDestaExecucao(*pegada.dados)) {
        pegada.dados.reset();  // let go: it is put aside inside its parent
        auto dados = seguraUma(settings.dataDir, true, UsoDaPegada::kAlteracao);
        if (!dados)
            return fail(wrapError("%s: %w", settings.dataDir, dados.error()));
        pegada.dados = std::move(*dados);
    }
    if (pegada.instalacao && !temListaDestaExecucao(*pegada.instalacao)) {
        pegada.instalacao.reset();
        auto instalacao = seguraUma(settings.quelvarDir, true, UsoDaPegada::kAlteracao);
        if (!instalacao)
            return fail(wrapError("%s: %w", settings.quelvarDir, instalacao.error()));
        pegada.instalacao = std::move(*instalacao);
        pegada.instalacaoNossa = pegada.instalacao && ehPastaNossa(*pegada.instalacao);
    }
    return {};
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
