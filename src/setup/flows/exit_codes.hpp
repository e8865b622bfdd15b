// The exit statuses of every run without a person (/install, /update, /repair, /uninstall
// /quiet): one per class of failure, from the set that Windows installers and the system give,
// so that a management tool can tell a failure worth retrying from one that needs a person.
// docs/deploy.md and the package manifest's ExpectedReturnCodes say the same; a test holds the
// three together.
//
// Under Wine a Unix parent sees only the status's low 8 bits, so each code differs from the
// others and from 0 there: 1603, 1612, 1618, 1639, 1326, 112 and 577 leave 67, 76, 82, 103, 46,
// 112 and 65.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace quelvar {

inline constexpr int kConcluido = 0;
// ERROR_INSTALL_FAILURE, "Fatal error during installation": a failure of no other class; the
// log says why.
inline constexpr int kFalhou = 1603;
// ERROR_INSTALL_ALREADY_RUNNING, "Another installation is already in progress".
inline constexpr int kOutraOperacaoEmAndamento = 1618;
// ERROR_INVALID_COMMAND_LINE, "Invalid command line argument".
inline constexpr int kLinhaDeComandoInvalida = 1639;
// ERROR_INSTALL_SOURCE_ABSENT, "The installation source for this product is not available":
// what the programs come from (the service) did not answer.
inline constexpr int kServicoInalcancavel = 1612;
// ERROR_LOGON_FAILURE, "The user name or password is incorrect": no retry changes the answer.
inline constexpr int kContaRecusada = 1326;
// ERROR_DISK_FULL, "There is not enough space on the disk".
inline constexpr int kDiscoCheio = 112;
// ERROR_INVALID_IMAGE_HASH, "Windows cannot verify the digital signature for this file".
inline constexpr int kAssinaturaInvalida = 577;

struct CodigoDeSaida {
    FailureClass classe;
    int codigo;
    std::string_view nome;  // the Windows name of the code
    // The package manifest's ReturnResponse for the code; empty where the manifest leaves the
    // code unmapped (no response of its schema says "failed, read the log").
    std::string_view resposta;
    std::string_view descricao;
};

inline constexpr CodigoDeSaida kCodigosDeSaida[] = {
    {FailureClass::kUnclassified, kFalhou, "ERROR_INSTALL_FAILURE", "",
     "a operacao falhou; o log diz por que"},
    {FailureClass::kUnreachable, kServicoInalcancavel, "ERROR_INSTALL_SOURCE_ABSENT", "noNetwork",
     "a rede ou o servico nao respondeu; tente de novo mais tarde"},
    {FailureClass::kRefused, kContaRecusada, "ERROR_LOGON_FAILURE", "contactSupport",
     "o servico recusou a conta, ou a maquina e host de outra conta"},
    {FailureClass::kBusy, kOutraOperacaoEmAndamento, "ERROR_INSTALL_ALREADY_RUNNING",
     "installInProgress",
     "outra operacao usa a maquina, ou um programa usa um arquivo do Quelvar; tente mais tarde"},
    {FailureClass::kInvalidInput, kLinhaDeComandoInvalida, "ERROR_INVALID_COMMAND_LINE",
     "invalidParameter", "a linha de comando ou o arquivo de respostas nao pode ser usado"},
    {FailureClass::kDiskFull, kDiscoCheio, "ERROR_DISK_FULL", "diskFull",
     "o disco ficou sem espaco"},
    {FailureClass::kBadSignature, kAssinaturaInvalida, "ERROR_INVALID_IMAGE_HASH", "contactSupport",
     "um programa baixado nao passou na conferencia da assinatura"},
};

// The exit status of a run that failed with a failure of this class.
constexpr int codigoDaFalha(FailureClass classe) {
    for (const CodigoDeSaida& row : kCodigosDeSaida) {
        if (row.classe == classe)
            return row.codigo;
    }
    return kFalhou;
}

}  // namespace quelvar
