// The lines of a whole install, as the page's stream and an unattended run's output show them;
// the speed line carries measured numbers and is compared by its start.
#pragma once

#include <string>
#include <vector>

namespace quelvar::test {

inline constexpr const char* kSpeedLine = "DONE: Velocidade";

inline const std::vector<std::string> kWholeInstallLines = {
    "Autenticando conta...",
    "DONE: Conta autenticada",
    "Testando velocidade da conexao...",
    kSpeedLine,
    "Registrando host na rede Quelvar...",
    "DONE: Host registrado",
    "Criando diretorios...",
    "DONE: Diretorios criados",
    "Salvando configuracao...",
    "DONE: Configuracao salva",
    "Baixando binarios...",
    "DONE: Binarios baixados",
    "Configurando inicializacao automatica...",
    "DONE: Inicializacao configurada",
    "Iniciando agente...",
    "DONE: Agente iniciado e verificado",
    "Confirmando conexao com a rede Quelvar...",
    "DONE: Maquina conectada a rede Quelvar",
    "COMPLETE"};

// The lines with the speed line cut to its start.
inline std::vector<std::string> withSpeedCut(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        if (line.starts_with(kSpeedLine))
            line = kSpeedLine;
    }
    return lines;
}

}  // namespace quelvar::test
