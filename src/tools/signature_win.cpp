// The Authenticode check of a downloaded program before it is started.
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

#include "tools/signature_win.h"
#include "util/encoding_win.h"
#include "util/handle_win.h"

namespace {

// Faults of the signer's certificate chain that no trusted signature has.
// WinVerifyTrust refuses them already on Windows; they are checked again
// because an implementation that skips the chain's trust (Wine's does) would
// otherwise take any self-made certificate.
constexpr DWORD kChainFaults = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                               CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_REVOKED |
                               CERT_TRUST_IS_EXPLICIT_DISTRUST | CERT_TRUST_IS_CYCLIC;

// True when a certificate of the signer's chain, the root excepted, is
// revoked. WinVerifyTrust checks this itself on Windows; Wine's builds the
// signer's chain without revocation, so the chain is built once more with
// it (from the signature's own certificates and the system's stores; the
// lists are fetched from where the certificates name them). Only a definite
// revocation counts here: lists that cannot be reached are WinVerifyTrust's
// to refuse.
bool SignerChainRevoked(PCCERT_CONTEXT signer) {
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, signer, nullptr, signer->hCertStore, &para,
                                 CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, nullptr, &chain) ||
        !chain)
        return true;
    const bool revoked = (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_REVOKED) != 0;
    CertFreeCertificateChain(chain);
    return revoked;
}

bool SignerIs(CRYPT_PROVIDER_DATA* provider, const std::wstring& publisher) {
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer || !signer->pChainContext || signer->csCertChain == 0 || !signer->pasCertChain ||
        !signer->pasCertChain[0].pCert)
        return false;
    if (signer->pChainContext->TrustStatus.dwErrorStatus & kChainFaults) return false;
    wchar_t name[256];
    const DWORD n = CertGetNameStringW(signer->pasCertChain[0].pCert, CERT_NAME_ATTR_TYPE, 0,
                                       const_cast<char*>(szOID_COMMON_NAME), name, 256);
    if (n <= 1 || n >= 256 || publisher != std::wstring(name, n - 1)) return false;
    return !SignerChainRevoked(signer->pasCertChain[0].pCert);
}

}  // namespace

bool VerifyPublisherSignature(HANDLE file, const std::wstring& path, const Text& publisher) {
    const std::wstring expected = Widen(publisher);
    if (expected.empty() || file == INVALID_HANDLE_VALUE) return false;
    WINTRUST_FILE_INFO info = {};
    info.cbStruct = sizeof(info);
    info.pcwszFilePath = path.c_str();
    info.hFile = file;  // what is checked is what stays open until the start
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // Every certificate of the chain but the root is checked for revocation,
    // online: a cache-only check fails for any list not fetched before, and
    // with it the real bootstrapper on a fresh machine. When the lists
    // cannot be reached the file is refused (the user is offered the link
    // in the browser instead), never taken unchecked.
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG result = WinVerifyTrust(noWindow, &action, &data);
    ScopeExit close([&] {
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(noWindow, &action, &data);
    });
    if (result != ERROR_SUCCESS) return false;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    return provider && SignerIs(provider, expected);
}
