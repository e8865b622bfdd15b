// The operation and placement records, as JSON in two values of the machine's registry.
#include "setup/footprint/operation_record.hpp"

#include <array>
#include <cstdint>
#include <exception>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/text_format.hpp"
#include "platform/file_entries.hpp"
#include "platform/machine_state.hpp"
#include "platform/system.hpp"
#include "setup/footprint/access_lists.hpp"
#include "setup/footprint/autostart.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar {
namespace {

// Keeps what a later run must know about this one in separate values under one machine registry
// key. Compound records are compact JSON, with names inside the operation and placement records
// joined by commas; single facts are plain text. Readers tell three outcomes apart: an error, an
// absent value (nothing noted) and the record. The functions that add or forget one list entry
// read the whole list, change it and write it back, so they rely on one run at a time changing the
// key. An operation is noted, read back if it was cut short, and ended last.
constexpr const char* kValorOperacao = "Operacao";
constexpr const char* kValorColocacao = "Colocacao";
constexpr const char* kValorConfiguracaoAnterior = "ConfiguracaoAnterior";
constexpr const char* kValorPastasDeLado = "PastasDeLado";
constexpr const char* kValorPreparos = "Preparos";
constexpr const char* kValorConta = "Conta";
constexpr const char* kValorPastasFeitas = "PastasFeitas";
constexpr const char* kValorUsuarioDoAutostart = "UsuarioDoAutostart";
constexpr const char* kValorInicioDosAgentes = "InicioDosAgentes";
constexpr std::string_view kMarcaDeLado = ".anterior-";

// Two lowercase digits per byte, high half first, no separator: the bytes 10 and 255 give "0aff".
// The checks that read such digits back accept lowercase only, so the case must not change.
std::string hexOf(std::span<const unsigned char> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

// Nothing is escaped, so a name must not hold a comma: split would give it back as two. An empty
// list gives an empty text.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ",") + name;
    return out;
}

// Undoes joined. Empty parts are dropped, so an empty text gives no names instead of one empty
// name, and "a,,b" gives a and b.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> names;
    std::string part;
    // The added comma closes the last name, which would otherwise stay in `part` and be lost.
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

// `name` is `mark` and 16 lowercase hex digits, as this program names what it makes.
bool marcadoCom(std::string_view name, std::string_view mark) {
    // The length must match exactly: with the nine characters of ".preparo-" only a name of 25
    // passes. It also keeps the substr below within the text.
    if (!name.starts_with(mark) || name.size() != mark.size() + 16)
        return false;
    for (const char c : name.substr(mark.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Decimal id, colon, decimal start, as in "4120:98765". The start goes with the id because the
// system gives the ids of ended processes to new ones.
std::string textoDoProcesso(const platform::RunIdentity& run) {
    return std::to_string(run.process) + ":" + std::to_string(run.started);
}

// "" (a record written before processes were named) is no process; anything else must be
// "<id>:<start>" or the record is not one of ours.
bool leProcesso(const std::string& text, platform::RunIdentity& run) {
    // `run` keeps the value the caller gave it.
    if (text.empty())
        return true;
    const auto colon = text.find(':');
    // Both sides need text: ":5" and "5:" are refused here.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    try {
        std::size_t used = 0;
        const unsigned long long process = std::stoull(text.substr(0, colon), &used);
        // stoull stops quietly at the first character that is no digit, so `used` must reach the
        // colon: "12x:5" reads 12 with `used` at 2 while the colon is at 3. The limit of 32 bits
        // is what makes the cast below lossless.
        if (used != colon || process > UINT32_MAX)
            return false;
        const std::string start = text.substr(colon + 1);
        // Written before the trailing text is checked, so `run` may be half changed when this
        // returns false; both callers then drop the whole record.
        run.started = std::stoull(start, &used);
        if (used != start.size())
            return false;
        run.process = static_cast<std::uint32_t>(process);
        return true;
    } catch (const std::exception&) {
        // stoull throws when a side does not start as a number or does not fit its type; that too
        // is a record refused, not an exception for the caller.
        return false;
    }
}

// An error means the read failed; an empty optional inside a good result means there is no such
// value. Callers must keep the two apart, because only the second means that nothing was noted.
Result<std::optional<std::string>> readValue(const char* name) {
    return platform::readMachineValue(layout().machineStateKey, name);
}

// The whole value is replaced, so a caller that changes one entry of a list must pass the others
// too.
Status writeValue(const char* name, const json::Object& record) {
    return platform::writeMachineValue(layout().machineStateKey, name,
                                       json::writeCompact(json::Value(record)));
}

}  // namespace

// Drawn at the first call and then the same until the process ends, as the static is initialised
// once. Eight random bytes give 16 hex digits.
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

// Only fills a record in memory, stamped with this run's session and process; nothing is pending
// until anotaOperacao stores it.
RegistroDeOperacao novaOperacao(const char* operacao) {
    RegistroDeOperacao registro;
    registro.operacao = operacao;
    registro.sessao = sessaoAtual();
    registro.processo = platform::currentRun();
    // Only an install is given a phase here; other operations keep the record's default.
    if (registro.operacao == RegistroDeOperacao::kInstalacao)
        registro.fase = RegistroDeOperacao::kEmCurso;
    return registro;
}

// What stood before is flattened into one list of words. A bare word is a flag, and a word with a
// colon carries a value after it: a configuration and one noted program a.exe give
// "configuracao,um-a-um,estava:a.exe". operacaoPendente must know each word written here, since it
// skips the others.
Status anotaOperacao(const RegistroDeOperacao& registro) {
    std::vector<std::string> antes;
    if (registro.antes.configuracao)
        antes.push_back("configuracao");
    if (registro.antes.programas)
        antes.push_back("programas");
    // The names are stored only under this flag; without it they are left out of the record.
    if (registro.antes.programasUmAUm) {
        antes.push_back("um-a-um");
        for (const std::string& nome : registro.antes.programasQueEstavam)
            antes.push_back("estava:" + nome);
    }
    // Without a kind of start the SIDs are not stored either. Their order is kept, because the
    // last one has a meaning of its own.
    if (!registro.antes.inicio.empty()) {
        antes.push_back("inicio:" + registro.antes.inicio);
        for (const std::string& sid : registro.antes.usuariosDoInicio)
            antes.push_back("usuario-do-inicio:" + sid);
    }
    return writeValue(kValorOperacao, json::Object()
                                          .add("operacao", registro.operacao)
                                          .add("sessao", registro.sessao)
                                          .add("processo", textoDoProcesso(registro.processo))
                                          .add("host_id", registro.hostID)
                                          .add("fase", registro.fase)
                                          .add("antes", joined(antes)));
}

Result<std::optional<RegistroDeOperacao>> operacaoPendente() {
    auto text = readValue(kValorOperacao);
    if (!text)
        return fail(wrapError("registro da operacao: %w", text.error()));
    if (!*text)
        return std::optional<RegistroDeOperacao>();
    // The plain texts are decoded straight into the record; the process and the list need parsing
    // first and go through locals.
    RegistroDeOperacao registro;
    std::string processo;
    std::string antes;
    const json::Field fields[] = {
        {"operacao", json::into(registro.operacao)}, {"sessao", json::into(registro.sessao)},
        {"processo", json::into(processo)},          {"host_id", json::into(registro.hostID)},
        {"fase", json::into(registro.fase)},         {"antes", json::into(antes)}};
    if (auto decoded = json::decodeFirstValue(**text, fields); !decoded)
        return fail(wrapError("registro da operacao: %w", decoded.error()));
    // An empty operation name shows that the text, though it decoded, is no record of an
    // operation. An empty process is accepted, as leProcesso says.
    if (registro.operacao.empty() || !leProcesso(processo, registro.processo))
        return fail("registro da operacao: nao e um registro deste programa");
    bool inicioConhecido = false;
    bool usuariosConferem = true;
    for (const std::string& item : split(antes)) {
        // Each flag is or-ed in, because a plain assignment would let the next word clear what an
        // earlier one had set.
        registro.antes.configuracao |= item == "configuracao";
        registro.antes.programas |= item == "programas";
        registro.antes.programasUmAUm |= item == "um-a-um";
        // The 7 is the length of "estava:", as it is of "inicio:" below, and 18 is that of
        // "usuario-do-inicio:". A prefix renamed where the record is written needs its number
        // changed here.
        if (item.starts_with("estava:"))
            registro.antes.programasQueEstavam.push_back(item.substr(7));
        if (item.starts_with("inicio:")) {
            const std::string como = item.substr(7);
            // Assigned, not or-ed: should the list hold two such words, the last decides both the
            // kind and whether it is known.
            inicioConhecido = como == kInicioPelaTarefa || como == kInicioNoLogon;
            registro.antes.inicio = como;
        }
        if (item.starts_with("usuario-do-inicio:")) {
            // One text that is not shaped like a SID is enough to drop the whole autostart note
            // after the loop, the good SIDs included.
            usuariosConferem &= looksLikeSid(item.substr(18));
            registro.antes.usuariosDoInicio.push_back(item.substr(18));
        }
    }
    // What an undo writes back to the registry and the task engine is only a kind this program
    // notes, for SIDs of their shape (a logon's, one at least: the last is whose logon it is).
    // Anything else names no place, as an older record names none, and the autostart is left as
    // it stands.
    if (!inicioConhecido || !usuariosConferem ||
        (registro.antes.inicio == kInicioNoLogon && registro.antes.usuariosDoInicio.empty())) {
        // Only the autostart part is dropped. The record is still returned as pending, with its
        // flags and program names, so the rest of the undo can go on.
        registro.antes.inicio.clear();
        registro.antes.usuariosDoInicio.clear();
    }
    return std::optional<RegistroDeOperacao>(std::move(registro));
}

Status encerraOperacao() {
    // The kept configuration goes first, while the operation's record still stands. If it cannot
    // be deleted, the operation stays pending and can be ended again; the other order could leave
    // the copy behind with no record that leads to it.
    if (auto kept = descartaConfiguracaoAnterior(); !kept)
        return kept;
    return platform::deleteMachineValue(layout().machineStateKey, kValorOperacao);
}

Status encerraAtualizacao(const RegistroDeOperacao& atualizacao) {
    // In any other phase there is nothing to carry over, and the update ends like any operation.
    if (atualizacao.fase != RegistroDeOperacao::kConcluindo)
        return encerraOperacao();
    // An install's record takes the place of the update's in the same registry value, so there is
    // no moment without a pending operation. It carries this run's session and process, and only
    // the host's id comes from the update. The kept configuration is not discarded on this path.
    RegistroDeOperacao instalacao = novaOperacao(RegistroDeOperacao::kInstalacao);
    instalacao.hostID = atualizacao.hostID;
    instalacao.fase = RegistroDeOperacao::kConcluindo;
    // Configuration and programs are noted as having been there before; the kind of start stays
    // empty, so no autostart is stored.
    instalacao.antes = {.configuracao = true, .programas = true};
    return anotaOperacao(instalacao);
}

bool deUmaExecucaoViva(const RegistroDeOperacao& registro) {
    // A record with this session is this run's own, and the system need not be asked.
    if (registro.sessao == sessaoAtual())
        return true;
    // This process is plainly running, so asking about its own identity would answer yes. A record
    // that names it under another session therefore counts as ended.
    return registro.processo != platform::currentRun() &&
           platform::runStillAlive(registro.processo);
}

// Kept as hex digits: the file lies where users may write, and its bytes (a NUL, text that is
// not UTF-8) must neither stop an install nor come back changed.
Status guardaConfiguracaoAnterior(std::string_view conteudo) {
    // Each byte becomes two digits, so "{}" is stored as "7b7d". The cast to unsigned matters: a
    // negative char would give hexOf an index outside its digits.
    return platform::writeMachineValue(
        layout().machineStateKey, kValorConfiguracaoAnterior,
        hexOf({reinterpret_cast<const unsigned char*>(conteudo.data()), conteudo.size()}));
}

Result<std::optional<std::string>> configuracaoAnterior() {
    auto text = readValue(kValorConfiguracaoAnterior);
    // A failed read and an absent value leave as they came. A value that is there but empty goes
    // on and decodes to an empty content, which is not the same as none.
    if (!text || !*text)
        return text;
    const std::string& hex = **text;
    // Gives 0 to 15, or -1 for anything else, uppercase digits included.
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string bytes;
    // Stops before a lone last digit, so hex[i + 1] is always within the text.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0)
            break;
        bytes += static_cast<char>(high * 16 + low);
    }
    // One check catches both kinds of damage, since a bad digit ends the loop early and a lone
    // last digit is never read: "7b7" gives one byte, and 2 is not 3.
    if (bytes.size() * 2 != hex.size())
        return fail("configuracao anterior: nao e o que este programa guardou");
    return std::optional<std::string>(std::move(bytes));
}

Status descartaConfiguracaoAnterior() {
    return platform::deleteMachineValue(layout().machineStateKey, kValorConfiguracaoAnterior);
}

// There is room for one placement at a time. Each new phase writes the full record over the last,
// in a value of its own, so ending the placement leaves the operation pending.
Status anotaColocacao(const RegistroDeColocacao& registro) {
    return writeValue(kValorColocacao, json::Object()
                                           .add("sessao", registro.sessao)
                                           .add("processo", textoDoProcesso(registro.processo))
                                           .add("fase", registro.fase)
                                           .add("preparo", registro.preparo)
                                           .add("identidade", registro.identidade)
                                           .add("nomes", joined(registro.nomes)));
}

Result<std::optional<RegistroDeColocacao>> colocacaoPendente() {
    auto text = readValue(kValorColocacao);
    if (!text)
        return fail(wrapError("registro da colocacao: %w", text.error()));
    if (!*text)
        return std::optional<RegistroDeColocacao>();
    RegistroDeColocacao registro;
    std::string processo;
    std::string nomes;
    const json::Field fields[] = {{"sessao", json::into(registro.sessao)},
                                  {"processo", json::into(processo)},
                                  {"fase", json::into(registro.fase)},
                                  {"preparo", json::into(registro.preparo)},
                                  {"identidade", json::into(registro.identidade)},
                                  {"nomes", json::into(nomes)}};
    if (auto decoded = json::decodeFirstValue(**text, fields); !decoded)
        return fail(wrapError("registro da colocacao: %w", decoded.error()));
    // The phase must be there, as the operation's name must in operacaoPendente: without it a
    // recovery could not tell how far the placement had come.
    if (registro.fase.empty() || !leProcesso(processo, registro.processo))
        return fail("registro da colocacao: nao e um registro deste programa");
    registro.nomes = split(nomes);
    return std::optional<RegistroDeColocacao>(std::move(registro));
}

Status encerraColocacao() {
    return platform::deleteMachineValue(layout().machineStateKey, kValorColocacao);
}

Result<std::vector<PreparoConhecido>> preparosConhecidos() {
    auto text = readValue(kValorPreparos);
    if (!text)
        return fail(wrapError("registro das areas de preparo: %w", text.error()));
    if (!*text)
        return std::vector<PreparoConhecido>();
    // Stays absent when the record has no list under that name; value_or below then makes it an
    // empty one.
    std::optional<std::vector<PreparoConhecido>> preparos;
    const auto decodeOne = [](const json::Document& element, PreparoConhecido& preparo) {
        const json::Field fields[] = {{"nome", json::into(preparo.nome)},
                                      {"indice", json::into(preparo.indice)}};
        return json::decodeObject(element, fields);
    };
    const json::Field fields[] = {
        {"preparos", json::intoList<PreparoConhecido>(preparos, decodeOne)}};
    if (auto decoded = json::decodeFirstValue(**text, fields); !decoded)
        return fail(wrapError("registro das areas de preparo: %w", decoded.error()));
    // One name of another shape refuses the whole record, good entries included. What passes is
    // the mark and hex digits, so a caller can join it to a folder without it leading elsewhere.
    for (const PreparoConhecido& preparo : preparos.value_or(std::vector<PreparoConhecido>{})) {
        if (!nomeDePreparo(preparo.nome))
            return fail("registro das areas de preparo: nao e um registro deste programa");
    }
    return preparos.value_or(std::vector<PreparoConhecido>{});
}

namespace {

Status anotaPreparos(const std::vector<PreparoConhecido>& preparos) {
    // An empty list is stored as no value at all, which preparosConhecidos reads back as an empty
    // list.
    if (preparos.empty())
        return platform::deleteMachineValue(layout().machineStateKey, kValorPreparos);
    json::Array items;
    for (const PreparoConhecido& preparo : preparos)
        items.push_back(json::Object().add("nome", preparo.nome).add("indice", preparo.indice));
    return writeValue(kValorPreparos, json::Object().add("preparos", std::move(items)));
}

}  // namespace

Status anotaPreparo(const PreparoConhecido& preparo) {
    auto preparos = preparosConhecidos();
    // Nothing is written when the list cannot be read: starting from an empty one would erase the
    // entries already noted.
    if (!preparos)
        return fail(preparos.error());
    // A name is held once. Noting it again replaces its index instead of adding a second entry.
    std::erase_if(*preparos, [&](const PreparoConhecido& p) { return p.nome == preparo.nome; });
    preparos->push_back(preparo);
    return anotaPreparos(*preparos);
}

Status esquecePreparo(const std::string& nome) {
    auto preparos = preparosConhecidos();
    if (!preparos)
        return fail(preparos.error());
    const std::size_t before = preparos->size();
    std::erase_if(*preparos, [&](const PreparoConhecido& p) { return p.nome == nome; });
    // With no match there is nothing to write, and forgetting an unknown name succeeds, so a
    // cleanup can be repeated.
    return preparos->size() == before ? Status() : anotaPreparos(*preparos);
}

// A file index is unique only within its volume, so both are needed, as in "7:4210".
std::string textoDeIdentidade(const platform::FileIdentity& identity) {
    return std::to_string(identity.volume) + ":" + std::to_string(identity.index);
}

// Takes a bare name, not a path: the mark has to be its very first characters.
bool nomeDePreparo(std::string_view name) {
    return marcadoCom(name, ".preparo-");
}

// The mark is added to the end of the folder's own path, so the new name lies in the same parent
// and putting the folder aside is a rename there. `bytes` must be eight: any other count misses
// the 16 digits that pastasPostasDeLado requires, and the record would be refused when read.
std::string nomeDeLado(const std::string& pasta, std::span<const unsigned char> bytes) {
    return pasta + std::string(kMarcaDeLado) + hexOf(bytes);
}

namespace {

// Whether `pasta` is one this program puts aside: the install or data folder, or a drive's
// Quelvar folder (the one above its chunk folder).
bool pastaQuePodeSerPostaDeLado(const std::string& pasta) {
    // The comparison is of exact text, with no folding of case or separators, so a record must
    // spell the folder as the layout does.
    if (pasta == layout().quelvarDir || pasta == layout().dataDir)
        return true;
    // A drive's Quelvar folder, which holds its chunk folder.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // Both cases of the letter are tried, because the comparison is exact and the record keeps
        // the letter as it was given.
        for (const char c : {letter, char(letter - 'A' + 'a')}) {
            const std::string chunks = sprintf(layout().chunksDirFormat, std::string(1, c));
            // Cuts off the last component: D:\Quelvar\chunks leaves D:\Quelvar. A path without a
            // separator matches nothing.
            const std::size_t separator = chunks.find_last_of("\\/");
            if (separator != std::string::npos && chunks.substr(0, separator) == pasta)
                return true;
        }
    }
    return false;
}

}  // namespace

Result<std::vector<PastaPostaDeLado>> pastasPostasDeLado() {
    auto text = readValue(kValorPastasDeLado);
    if (!text)
        return fail(wrapError("registro das pastas postas de lado: %w", text.error()));
    if (!*text)
        return std::vector<PastaPostaDeLado>();
    std::optional<std::vector<PastaPostaDeLado>> pastas;
    const auto decodeOne = [](const json::Document& element, PastaPostaDeLado& pasta) {
        const json::Field fields[] = {{"pasta", json::into(pasta.pasta)},
                                      {"de_lado", json::into(pasta.deLado)},
                                      {"identidade", json::into(pasta.identidade)}};
        return json::decodeObject(element, fields);
    };
    const json::Field fields[] = {{"pastas", json::intoList<PastaPostaDeLado>(pastas, decodeOne)}};
    if (auto decoded = json::decodeFirstValue(**text, fields); !decoded)
        return fail(wrapError("registro das pastas postas de lado: %w", decoded.error()));
    // Only names this program gives: the record never leads a move to a folder of its choosing.
    for (const PastaPostaDeLado& pasta : pastas.value_or(std::vector<PastaPostaDeLado>{})) {
        const std::string_view nome = pasta.deLado;
        const bool nossa = pastaQuePodeSerPostaDeLado(pasta.pasta);
        // The order of the tests matters: starts_with proves that the name is at least as long as
        // the folder's path, without which the substr could throw. For D:\Quelvar only
        // "D:\Quelvar.anterior-" and 16 hex digits passes. An entry without an identity is
        // refused, as nothing could then prove which folder was put aside. One bad entry refuses
        // them all.
        if (!nossa || pasta.identidade.empty() || !nome.starts_with(pasta.pasta) ||
            !marcadoCom(nome.substr(pasta.pasta.size()), kMarcaDeLado)) {
            return fail("registro das pastas postas de lado: nao e um registro deste programa");
        }
    }
    return pastas.value_or(std::vector<PastaPostaDeLado>{});
}

// Stores the list it is given in place of the old one, so a caller adding or dropping an entry
// starts from pastasPostasDeLado. Entries are not checked here; one of another shape makes the
// next read fail for the whole list.
Status anotaPastasPostasDeLado(const std::vector<PastaPostaDeLado>& pastas) {
    if (pastas.empty())
        return platform::deleteMachineValue(layout().machineStateKey, kValorPastasDeLado);
    json::Array items;
    for (const PastaPostaDeLado& pasta : pastas) {
        items.push_back(json::Object()
                            .add("pasta", pasta.pasta)
                            .add("de_lado", pasta.deLado)
                            .add("identidade", pasta.identidade));
    }
    return writeValue(kValorPastasDeLado, json::Object().add("pastas", std::move(items)));
}

Result<std::vector<PastaFeita>> pastasFeitas() {
    auto text = readValue(kValorPastasFeitas);
    if (!text)
        return fail(wrapError("registro das pastas feitas: %w", text.error()));
    if (!*text)
        return std::vector<PastaFeita>();
    std::optional<std::vector<PastaFeita>> pastas;
    // The list filled in for an older entry exists only in memory until anotaPastaFeita or
    // esquecePastaFeita next writes the entries back.
    const auto decodeOne = [](const json::Document& element, PastaFeita& pasta) {
        const json::Field fields[] = {{"pasta", json::into(pasta.pasta)},
                                      {"identidade", json::into(pasta.identidade)},
                                      {"lista", json::into(pasta.lista)}};
        if (auto decoded = json::decodeObject(element, fields); !decoded)
            return decoded;
        // Noted before lists named one account: every such folder was made for every user.
        if (pasta.lista.empty())
            pasta.lista = access::kSharedFolder;
        return Status();
    };
    const json::Field fields[] = {{"pastas", json::intoList<PastaFeita>(pastas, decodeOne)}};
    if (auto decoded = json::decodeFirstValue(**text, fields); !decoded)
        return fail(wrapError("registro das pastas feitas: %w", decoded.error()));
    return pastas.value_or(std::vector<PastaFeita>{});
}

namespace {

Status anotaPastasFeitas(const std::vector<PastaFeita>& pastas) {
    // As with the staging areas, an empty list is stored by deleting the value.
    if (pastas.empty())
        return platform::deleteMachineValue(layout().machineStateKey, kValorPastasFeitas);
    json::Array items;
    for (const PastaFeita& pasta : pastas)
        items.push_back(json::Object()
                            .add("pasta", pasta.pasta)
                            .add("identidade", pasta.identidade)
                            .add("lista", pasta.lista));
    return writeValue(kValorPastasFeitas, json::Object().add("pastas", std::move(items)));
}

}  // namespace

Status anotaPastaFeita(const PastaFeita& feita) {
    auto pastas = pastasFeitas();
    if (!pastas)
        return fail(pastas.error());
    // One entry per path: a folder made again at the same place has another identity, and the old
    // entry would go on describing the folder that is gone.
    std::erase_if(*pastas, [&](const PastaFeita& p) { return p.pasta == feita.pasta; });
    pastas->push_back(feita);
    return anotaPastasFeitas(*pastas);
}

Status esquecePastaFeita(const std::string& pasta) {
    auto pastas = pastasFeitas();
    if (!pastas)
        return fail(pastas.error());
    const std::size_t before = pastas->size();
    // And every folder noted below it, gone with it (the chunk folder in the install folder).
    std::erase_if(*pastas, [&](const PastaFeita& p) {
        // The character after the prefix must be a separator: forgetting C:\Quelvar also takes
        // C:\Quelvar\chunks but leaves C:\Quelvar2. The size test comes first, so the index stays
        // within the path.
        return p.pasta == pasta ||
               (p.pasta.size() > pasta.size() && p.pasta.starts_with(pasta) &&
                (p.pasta[pasta.size()] == '\\' || p.pasta[pasta.size()] == '/'));
    });
    // An unknown folder is no error and causes no write.
    return pastas->size() == before ? Status() : anotaPastasFeitas(*pastas);
}

Status anotaConta(const std::string& email) {
    // Plain text, not JSON, as are the two single facts below; noting it again replaces it.
    return platform::writeMachineValue(layout().machineStateKey, kValorConta, email);
}

Result<std::optional<std::string>> contaAnotada() {
    return readValue(kValorConta);
}

Status esqueceConta() {
    return platform::deleteMachineValue(layout().machineStateKey, kValorConta);
}

Status anotaUsuarioDoAutostart(const std::string& sid) {
    // Lies outside the operation's record, so ending an operation leaves it until
    // esqueceUsuarioDoAutostart deletes it.
    return platform::writeMachineValue(layout().machineStateKey, kValorUsuarioDoAutostart, sid);
}

Result<std::optional<std::string>> usuarioDoAutostart() {
    return readValue(kValorUsuarioDoAutostart);
}

Status esqueceUsuarioDoAutostart() {
    return platform::deleteMachineValue(layout().machineStateKey, kValorUsuarioDoAutostart);
}

Status anotaInicioDosAgentes(std::string_view como) {
    // Stored as given. The copy inside an operation's record is a separate one, and only that one
    // is held to the known kinds when read.
    return platform::writeMachineValue(layout().machineStateKey, kValorInicioDosAgentes, como);
}

Result<std::optional<std::string>> inicioDosAgentes() {
    return readValue(kValorInicioDosAgentes);
}

Status esqueceInicioDosAgentes() {
    return platform::deleteMachineValue(layout().machineStateKey, kValorInicioDosAgentes);
}

}  // namespace quelvar
