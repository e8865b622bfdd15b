// Which account the agents run as, noted for the runs after the install.
#include "setup/footprint/agents_account.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/text_format.hpp"
#include "platform/account.hpp"
#include "platform/files.hpp"
#include "platform/machine_state.hpp"
#include "platform/placement.hpp"
#include "setup/footprint/autostart.hpp"
#include "setup/footprint/boot_start.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {
namespace {

constexpr const char* kValorContaDosAgentes = "ContaDosAgentes";
constexpr const char* kValorEntregas = "EntregasPendentes";

// One folder per line: paths hold no line breaks.
Result<std::vector<std::string>> entregas() {
    const auto text = platform::readMachineValue(layout().machineStateKey, kValorEntregas);
    if (!text)
        return fail(text.error());
    std::vector<std::string> pastas;
    const std::string whole = text->value_or("");
    std::string_view rest = whole;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        if (end > 0)
            pastas.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return pastas;
}

Status anotaEntregas(const std::vector<std::string>& pastas) {
    if (pastas.empty())
        return platform::deleteMachineValue(layout().machineStateKey, kValorEntregas);
    std::string text;
    for (const std::string& pasta : pastas)
        text += pasta + "\n";
    return platform::writeMachineValue(layout().machineStateKey, kValorEntregas, text);
}

std::mutex contaMu;
std::optional<access::AgentAccount> contaNomeada;

std::optional<access::AgentAccount> contaAtual() {
    const std::lock_guard lock(contaMu);
    return contaNomeada;
}

bool naInstalacao(const std::string& dir) {
    return dir == layout().quelvarDir;
}

bool nosDados(const std::string& dir) {
    return dir == layout().dataDir;
}

}  // namespace

std::optional<access::AgentAccount> contaDestaExecucao() {
    return contaAtual();
}

void usaContaNestaExecucao(std::optional<access::AgentAccount> conta) {
    const std::lock_guard lock(contaMu);
    contaNomeada = std::move(conta);
}

std::string listaDaPasta(const std::string& dir) {
    const auto conta = contaAtual();
    if (naInstalacao(dir))
        return conta ? access::installFolderFor(*conta, access::FolderOrigin::kMadeHere)
                     : access::kAdminsOnlyFolderMadeHere;
    if (nosDados(dir))
        return conta ? access::dataFolderFor(*conta, access::FolderOrigin::kMadeHere)
                     : access::kAdminsOnlyFolderMadeHere;
    return access::kDriveFolder;
}

std::optional<access::ContentLists> conteudoDaPasta(const std::string& dir) {
    const auto conta = contaAtual();
    if (!conta)
        return std::nullopt;
    if (naInstalacao(dir))
        return access::installFolderContentsFor(*conta);
    if (nosDados(dir))
        return access::dataFolderContentsFor(*conta);
    return access::chunkFolderContentsFor(*conta);
}

std::string listaDeChunks() {
    const auto conta = contaAtual();
    return conta ? access::chunkFolderFor(*conta) : std::string();
}

std::string listaDaConfiguracao() {
    const auto conta = contaAtual();
    return conta ? access::configFileFor(*conta) : std::string();
}

Result<access::AgentAccount> contaParaInstalacao(const std::string& usuario) {
    if (usuario.empty())
        return access::AgentAccount::from(kContaDeServicoLocal);
    auto conta = access::AgentAccount::from(usuario);
    if (!conta)
        return fail(conta.error());
    // A SID of an account's shape may still name a group of a domain, or an account since
    // deleted: write rights for it would be nobody's, or many people's.
    const auto pessoa = platform::isUserAccount(usuario);
    if (!pessoa)
        return fail(wrapError("a conta %s nao pode ser confirmada: %w", usuario, pessoa.error()));
    if (!*pessoa)
        return fail(sprintf("%s nao e a conta de um usuario", usuario));
    return conta;
}

Result<std::optional<access::AgentAccount>> contaDaInstalacao() {
    const auto noted = platform::readMachineValue(layout().machineStateKey, kValorContaDosAgentes);
    if (!noted)
        return fail(noted.error());
    if (*noted) {
        auto conta = access::AgentAccount::from(**noted);
        if (!conta)
            return fail(wrapError("conta dos agentes anotada: %w", conta.error()));
        return std::optional<access::AgentAccount>(std::move(*conta));
    }
    // Made before the account was noted: started for the machine (its agents ran for whoever
    // logged on; the boot start takes them over), or as the user whose Run key starts them.
    if (platform::entryTypeAt(layout().agent().path) == platform::EntryType::missing)
        return std::optional<access::AgentAccount>();
    if (agentesPelaTarefa()) {
        auto servico = access::AgentAccount::from(kContaDeServicoLocal);
        if (!servico)
            return fail(servico.error());
        return std::optional<access::AgentAccount>(std::move(*servico));
    }
    std::string usuario;
    if (const auto anotado = usuarioDoAutostart(); anotado && *anotado)
        usuario = (*anotado)->substr(0, (*anotado)->find(';'));
    else
        usuario = usuarioDoInicio();  // older still: the values were in its installer's HKCU
    auto conta = access::AgentAccount::from(usuario);
    if (!conta)
        return fail(wrapError("conta dos agentes da instalacao anterior: %w", conta.error()));
    return std::optional<access::AgentAccount>(std::move(*conta));
}

Status anotaContaDosAgentesQueFalta() {
    const auto noted = platform::readMachineValue(layout().machineStateKey, kValorContaDosAgentes);
    if (!noted)
        return fail(noted.error());
    if (*noted)
        return {};
    const auto conta = contaDestaExecucao();
    if (!conta)
        return fail("nenhuma conta dos agentes nesta execucao");
    return anotaContaDosAgentes(*conta);
}

Status anotaContaDosAgentes(const access::AgentAccount& conta) {
    return platform::writeMachineValue(layout().machineStateKey, kValorContaDosAgentes,
                                       conta.sid());
}

Status esqueceContaDosAgentes() {
    return platform::deleteMachineValue(layout().machineStateKey, kValorContaDosAgentes);
}

Status anotaEntregaPendente(const std::string& pasta) {
    auto pastas = entregas();
    if (!pastas)
        return fail(pastas.error());
    if (std::find(pastas->begin(), pastas->end(), pasta) != pastas->end())
        return {};
    pastas->push_back(pasta);
    return anotaEntregas(*pastas);
}

Status esqueceEntregaPendente(const std::string& pasta) {
    auto pastas = entregas();
    if (!pastas)
        return fail(pastas.error());
    const std::size_t before = pastas->size();
    std::erase(*pastas, pasta);
    return pastas->size() == before ? Status() : anotaEntregas(*pastas);
}

bool entregaPendente(const std::string& pasta) {
    const auto pastas = entregas();
    return !pastas || std::find(pastas->begin(), pastas->end(), pasta) != pastas->end();
}

bool podeSerDonoDaConfiguracao(const std::string& sid) {
    if (sid == platform::kAdministratorsSid || sid == platform::kLocalSystemSid)
        return true;
    const auto conta = contaAtual();
    return conta && conta->sid() == sid;
}

}  // namespace quelvar
