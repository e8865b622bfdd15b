// The operation and placement records, as JSON in two values of the machine's registry.
#include "setup/footprint/operation_record.hpp"

#include <array>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "platform/platform.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar {
namespace {

constexpr const char* kValorOperacao = "Operacao";
constexpr const char* kValorColocacao = "Colocacao";

std::string hexOf(std::span<const unsigned char> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ",") + name;
    return out;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> names;
    std::string part;
    for (const char c : text + ",") {
        if (c == ',') {
            if (!part.empty())
                names.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return names;
}

Result<std::optional<std::string>> readValue(const char* name) {
    return platform::readMachineValue(layout().machineStateKey, name);
}

Status writeValue(const char* name, const json::Object& record) {
    return platform::writeMachineValue(layout().machineStateKey, name,
                                       json::writeCompact(json::Value(record)));
}

}  // namespace

const std::string& sessaoAtual() {
    static const std::string session = [] {
        std::array<unsigned char, 8> bytes{};
        // Without randomness the mark is still this process's own: its id and start are enough
        // to tell it from a run before it.
        if (!platform::fillRandom(bytes))
            return std::string("sem-aleatorio");
        return hexOf(bytes);
    }();
    return session;
}

Status anotaOperacao(const RegistroDeOperacao& registro) {
    return writeValue(kValorOperacao, json::Object()
                                          .add("operacao", registro.operacao)
                                          .add("sessao", registro.sessao)
                                          .add("host_id", registro.hostID));
}

std::optional<RegistroDeOperacao> operacaoPendente() {
    const auto text = readValue(kValorOperacao);
    if (!text || !*text)
        return text ? std::nullopt : std::optional<RegistroDeOperacao>(RegistroDeOperacao{});
    RegistroDeOperacao registro;
    const json::Field fields[] = {{"operacao", json::into(registro.operacao)},
                                  {"sessao", json::into(registro.sessao)},
                                  {"host_id", json::into(registro.hostID)}};
    if (!json::decodeFirstValue(**text, fields))
        return RegistroDeOperacao{};
    return registro;
}

Status encerraOperacao() {
    return platform::deleteMachineValue(layout().machineStateKey, kValorOperacao);
}

Status anotaColocacao(const RegistroDeColocacao& registro) {
    return writeValue(kValorColocacao, json::Object()
                                           .add("sessao", registro.sessao)
                                           .add("fase", registro.fase)
                                           .add("preparo", registro.preparo)
                                           .add("identidade", registro.identidade)
                                           .add("nomes", joined(registro.nomes)));
}

std::optional<RegistroDeColocacao> colocacaoPendente() {
    const auto text = readValue(kValorColocacao);
    if (!text || !*text)
        return text ? std::nullopt : std::optional<RegistroDeColocacao>(RegistroDeColocacao{});
    RegistroDeColocacao registro;
    std::string nomes;
    const json::Field fields[] = {{"sessao", json::into(registro.sessao)},
                                  {"fase", json::into(registro.fase)},
                                  {"preparo", json::into(registro.preparo)},
                                  {"identidade", json::into(registro.identidade)},
                                  {"nomes", json::into(nomes)}};
    if (!json::decodeFirstValue(**text, fields))
        return RegistroDeColocacao{};
    registro.nomes = split(nomes);
    return registro;
}

Status encerraColocacao() {
    return platform::deleteMachineValue(layout().machineStateKey, kValorColocacao);
}

std::string textoDeIdentidade(const platform::FileIdentity& identity) {
    return std::to_string(identity.volume) + ":" + std::to_string(identity.index);
}

bool nomeDePreparo(std::string_view name) {
    constexpr std::string_view kPrefix = ".preparo-";
    if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + 16)
        return false;
    for (const char c : name.substr(kPrefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace quelvar
