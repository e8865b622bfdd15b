// Authenticode verification of downloaded programs, with the signer's name. wintrust.dll and
// crypt32.dll are loaded from System32 at run time (neither is a KnownDLL).
#include <windows.h>
// clang-format off
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
// clang-format on

#include <string>

#include "platform/windows/signature.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform::windows {

namespace {

std::string trustFailure(LONG status) {
    switch (static_cast<HRESULT>(status)) {
        case TRUST_E_NOSIGNATURE:
            return "o arquivo nao tem assinatura digital";
        case TRUST_E_BAD_DIGEST:
            return "a assinatura nao confere com o conteudo (arquivo alterado)";
        case CERT_E_UNTRUSTEDROOT:
            return "a assinatura vem de uma raiz nao confiavel";
        case CERT_E_EXPIRED:
            return "o certificado da assinatura expirou";
        case TRUST_E_EXPLICIT_DISTRUST:
            return "o certificado da assinatura foi recusado";
        case CRYPT_E_FILE_ERROR:
            return "o arquivo nao pode ser lido";
        default:
            return systemError("WinVerifyTrust", static_cast<DWORD>(status)).text();
    }
}

}  // namespace

Result<std::string> verifiedSignerOf(HANDLE handle, const std::wstring& file) {
    static const auto verify =
        systemFunction<decltype(::WinVerifyTrust)>(L"wintrust.dll", "WinVerifyTrust");
    static const auto provData = systemFunction<decltype(::WTHelperProvDataFromStateData)>(
        L"wintrust.dll", "WTHelperProvDataFromStateData");
    static const auto signerFromChain = systemFunction<decltype(::WTHelperGetProvSignerFromChain)>(
        L"wintrust.dll", "WTHelperGetProvSignerFromChain");
    static const auto certFromChain = systemFunction<decltype(::WTHelperGetProvCertFromChain)>(
        L"wintrust.dll", "WTHelperGetProvCertFromChain");
    static const auto nameOf =
        systemFunction<decltype(::CertGetNameStringW)>(L"crypt32.dll", "CertGetNameStringW");
    if (!verify || !provData || !signerFromChain || !certFromChain || !nameOf) {
        return fail("a verificacao de assinaturas do Windows nao esta disponivel");
    }

    const std::string path = toUtf8(file);
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = file.c_str();
    fileInfo.hFile = handle;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

    const LONG status = (*verify)(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::string signer;
    if (status == ERROR_SUCCESS) {
        if (CRYPT_PROVIDER_DATA* provider = (*provData)(data.hWVTStateData)) {
            if (CRYPT_PROVIDER_SGNR* sgnr = (*signerFromChain)(provider, 0, FALSE, 0)) {
                if (CRYPT_PROVIDER_CERT* cert = (*certFromChain)(sgnr, 0); cert && cert->pCert) {
                    // The subject's common name, and only it. The simple display name falls
                    // back to the organisational unit, then the e-mail address, when a
                    // certificate has no common name: fields that certificate authorities long
                    // wrote as the applicant asked, without checking them. The common name of
                    // a code-signing certificate is the subject's checked name, the one that
                    // Windows' own consent prompt shows as the publisher.
                    wchar_t name[512] = {};
                    (*nameOf)(cert->pCert, CERT_NAME_ATTR_TYPE, 0,
                              const_cast<char*>(szOID_COMMON_NAME), name, 512);
                    signer = toUtf8(name);
                }
            }
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    (*verify)(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (status != ERROR_SUCCESS)
        return fail(path + ": " + trustFailure(status));
    if (signer.empty())
        return fail(path + ": o certificado da assinatura nao tem nome comum (CN)");
    return signer;
}

}  // namespace quelvar::platform::windows
