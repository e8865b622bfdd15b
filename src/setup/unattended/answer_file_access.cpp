// Judging an answer file's owner and access list.
#include "setup/unattended/answer_file_access.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/text_format.hpp"

namespace quelvar {
namespace {

constexpr std::array<std::string_view, 3> kConfiaveis = {
    "S-1-5-32-544",                                                    // Administrators
    "S-1-5-18",                                                        // SYSTEM
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
};

// Access mask bits (Windows' values) that let a holder learn the content or change the file.
constexpr std::uint32_t kReadData = 0x1;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kChanges = 0x2            // write data
                                   | 0x4          // append data
                                   | 0x10000      // delete (and put another file in its place)
                                   | 0x40000      // change the list
                                   | 0x80000      // take ownership
                                   | 0x40000000;  // generic write

bool confiavel(std::string_view sid, std::string_view runningUser) {
    return sid == runningUser ||
           std::find(kConfiaveis.begin(), kConfiaveis.end(), sid) != kConfiaveis.end();
}

std::string nomeDe(const std::string& sid, const std::string& name) {
    return name.empty() ? sid : name;
}

}  // namespace

std::vector<std::string> quemMaisAcessa(const platform::FileAccess& access,
                                        std::string_view runningUser) {
    std::vector<std::string> quem;
    if (access.noAccessList)
        quem.push_back("todos (o arquivo nao tem lista de acesso)");
    // The owner may always rewrite the list, whatever it says now.
    if (!confiavel(access.owner, runningUser))
        quem.push_back(nomeDe(access.owner, access.ownerName) + " (dono do arquivo)");
    for (const platform::AccessGrant& grant : access.grants) {
        if (confiavel(grant.sid, runningUser))
            continue;
        const bool reads = (grant.rights & (kReadData | kGenericRead | kGenericAll)) != 0;
        const bool changes = (grant.rights & (kChanges | kGenericAll)) != 0;
        if (!reads && !changes)
            continue;
        const char* what = reads && changes ? "ler e alterar" : reads ? "ler" : "alterar";
        quem.push_back(sprintf("%s (%s)", nomeDe(grant.sid, grant.name), what));
    }
    return quem;
}

std::string comoProtegerORespostas(const std::string& path, const std::vector<std::string>& quem) {
    std::string lista;
    for (const std::string& alguem : quem)
        lista += (lista.empty() ? "" : "; ") + alguem;
    return sprintf(
        "o arquivo de respostas guarda a senha da conta, e outros alem dos "
        "administradores podem le-lo ou altera-lo: %s. Deixe-o so para "
        "administradores e SYSTEM, por exemplo: icacls \"%s\" /inheritance:r "
        "/grant:r *S-1-5-32-544:F *S-1-5-18:F e depois icacls \"%s\" /setowner "
        "*S-1-5-32-544",
        lista, path, path);
}

}  // namespace quelvar
