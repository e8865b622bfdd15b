// Reading and checking the answer file, member by member.
#include "setup/unattended/answer_file.hpp"

#include <algorithm>
#include <array>

#include "base/json_reader.hpp"
#include "base/text_format.hpp"

namespace quelvar {
namespace {

// Turns the answer file's text into an InstallChoices, or into the error for the first problem
// met. leRespostas bounds the size, parses the text, checks the member names and reads the four
// texts, then hands the document to leDiscos, which goes through each disk the same way. Names are
// checked before values at both levels, so a misspelt member is reported as unknown rather than as
// missing. The helpers below return a Status, and their callers pass its error on unchanged.
constexpr std::array<std::string_view, 5> kMembros = {"email", "password", "machine_name", "mode",
                                                      "drives"};
constexpr std::array<std::string_view, 2> kMembrosDoDisco = {"letter", "bytes"};

template <std::size_t N>
std::string listaDe(const std::array<std::string_view, N>& nomes) {
    std::string lista;
    for (std::string_view nome : nomes) {
        // The separator goes in front of each name but the first: kMembrosDoDisco gives "letter,
        // bytes".
        if (!lista.empty())
            lista += ", ";
        lista += nome;
    }
    return lista;
}

// The comparison is exact, letter case included, so "Email" is not a known member.
template <std::size_t N>
bool contem(const std::array<std::string_view, N>& nomes, std::string_view nome) {
    return std::find(nomes.begin(), nomes.end(), nome) != nomes.end();
}

// Refuses a member the program does not know, named as the file spells it (`onde` places it).
template <std::size_t N>
Status soMembrosConhecidos(const json::Document& objeto,
                           const std::array<std::string_view, N>& conhecidos, std::string_view oQue,
                           std::string_view onde) {
    // This also proves that the value is an object: a list or a bare number is refused here,
    // before its members are read.
    auto nomes = json::memberNamesOf(objeto);
    if (!nomes)
        return fail(sprintf("%s deve ser um objeto JSON", oQue));
    for (const std::string& nome : *nomes) {
        if (!contem(conhecidos, nome)) {
            return fail(sprintf("membro desconhecido %q %s (os membros sao: %s)", nome, onde,
                                listaDe(conhecidos)));
        }
    }
    return {};
}

// One member into `alvo`; the error names the member and the kind it must be, never its value.
template <typename T>
Status membro(const json::Document& objeto, std::string_view nome, T& alvo, std::string_view tipo,
              std::string_view onde) {
    // An absent member is no error here and leaves `alvo` as it was, so callers must give it a
    // starting value or test it afterwards.
    const json::Field campo[] = {{nome, json::into(alvo)}};
    if (!json::decodeObject(objeto, campo))
        return fail(sprintf("%s%q deve ser %s", onde, nome, tipo));
    return {};
}

Result<std::vector<DriveConfig>> leDiscos(const json::Document& respostas) {
    std::optional<json::Document> lista;
    // The value is kept undecoded, whatever its kind, so that `lista` tells an absent "drives"
    // from one of the wrong kind, which elementsOf then refuses.
    const json::Field campo[] = {{"drives", [&lista](const json::Document& valor) -> Status {
                                      lista = valor;
                                      return {};
                                  }}};
    (void)json::decodeObject(respostas, campo);
    // Absent and empty differ: without the member the result is an empty vector, while an explicit
    // [] is refused below.
    if (!lista)
        return std::vector<DriveConfig>{};
    auto elementos = json::elementsOf(*lista);
    if (!elementos)
        return fail(std::string("\"drives\" deve ser uma lista de discos"));
    if (elementos->empty())
        return fail(std::string("\"drives\" esta vazia: omita o membro para reservar no disco C"));
    std::vector<DriveConfig> discos;
    for (std::size_t i = 0; i < elementos->size(); ++i) {
        const json::Document& disco = (*elementos)[i];
        // Indexes count from 0, so a wrong kind of size in the second disk is reported at
        // "drives"[1]."bytes".
        const std::string onde = sprintf("\"drives\"[%d]", static_cast<int>(i));
        if (Status conhecido = soMembrosConhecidos(disco, kMembrosDoDisco, onde, "em " + onde);
            !conhecido)
            return fail(conhecido.error());
        std::string letra;
        // Starting at 0 makes a disk without "bytes" fail the positive check below.
        std::int64_t bytes = 0;
        if (Status lida = membro(disco, "letter", letra, "uma letra de unidade", onde + "."); !lida)
            return fail(lida.error());
        if (Status lido =
                membro(disco, "bytes", bytes, "um numero inteiro positivo de bytes", onde + ".");
            !lido)
            return fail(lido.error());
        // Same rules as the wizard's setter: one letter, a positive size. The letter ends up in
        // a folder path the program creates with administrator rights.
        if (!isDriveLetter(letra))
            return fail(sprintf("%s.\"letter\" deve ser uma letra de unidade, como \"D\"", onde));
        if (bytes <= 0) {
            return fail(sprintf("%s.\"bytes\" deve ser um numero inteiro positivo de bytes", onde));
        }
        discos.push_back({letra, bytes});
    }
    return discos;
}

}  // namespace

Result<InstallChoices> leRespostas(std::string_view text) {
    // Tested before parsing, so an oversized text never reaches the parser; exactly 65536 bytes
    // still passes.
    if (text.size() > kMaiorArquivoDeRespostas)
        return fail(std::string("o arquivo de respostas e grande demais"));
    auto documento = json::parseWholeDocument(text);
    if (!documento) {
        return fail(sprintf("o arquivo de respostas nao e um JSON valido (%v)", documento.error()));
    }
    if (Status conhecido = soMembrosConhecidos(*documento, kMembros, "o arquivo de respostas",
                                               "no arquivo de respostas");
        !conhecido)
        return fail(conhecido.error());

    InstallChoices respostas;
    // Each row refers to a field of `respostas`, so membro writes straight into the result.
    const struct {
        std::string_view nome;
        std::string& alvo;
    } textos[] = {{"email", respostas.Email},
                  {"password", respostas.Password},
                  {"machine_name", respostas.MachineName},
                  {"mode", respostas.Mode}};
    for (const auto& texto : textos) {
        if (Status lido = membro(*documento, texto.nome, texto.alvo, "um texto", ""); !lido)
            return fail(lido.error());
    }
    // An absent email and an empty one both end here, since the field is empty either way; the
    // password below works alike.
    if (respostas.Email.empty())
        return fail(std::string("falta o membro \"email\": o e-mail da conta Quelvar"));
    if (respostas.Password.empty())
        return fail(std::string("falta o membro \"password\": a senha da conta Quelvar"));
    auto discos = leDiscos(*documento);
    if (!discos)
        return fail(discos.error());
    respostas.DriveConfigs = std::move(*discos);
    return respostas;
}

}  // namespace quelvar
