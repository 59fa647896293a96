// The functions the program takes from DLLs outside the KnownDLLs (see
// system_dll_win.h). Each forwarder below has the name and signature that
// the system header declares, so the code that calls it reads as usual. Its
// first call loads the DLL from System32 and looks the function up; later
// calls go straight through. When the DLL or the function is missing, the
// call fails as that function reports failure (null, FALSE, an error
// status) with ERROR_PROC_NOT_FOUND as the last error: a request then gives
// an empty body and status 0, a hash or a signature check fails, a
// publisher is not trusted.
//
// To call another function of such a DLL, add one line to its list below:
//     DADUDE_SYSTEM_FUNCTION(Dll, ResultType, failureValue, Name,
//                            (declared parameters), (their names))
// For a new DLL, add a loader beside WinHttp's below (version.dll, say:
//     DADUDE_SYSTEM_DLL(Version, L"version.dll")
// and GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW as lines
// of their own, with FALSE or 0 as their failure).
// Never link the DLL's import library: the test dll_imports fails when the
// exe imports it. A call with no forwarder fails to link ("undefined
// reference to 'Name'"), since no import library provides it.
//
// The headers must declare these functions without dllimport: mingw's
// winhttp.h, bcrypt.h and wintrust.h do; wincrypt.h does when WINIMPM is
// defined empty, which CMakeLists.txt does for every Windows build.
#include "util/system_dll_win.h"

#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <wintrust.h>

#include <atomic>
#include <string>

void RestrictDllSearchToSystem32() {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
}

HMODULE LoadSystemDll(const wchar_t* fileName) {
    HMODULE module = LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
    // A system without the search flags (Windows 7 before KB2533623): the
    // full path, whose folder is then searched first for its dependencies.
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    const std::wstring path = std::wstring(folder, n) + L"\\" + fileName;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

namespace {

// A DLL's module or a function's address, found on first use and kept. Two
// threads that come first together may both look it up, and find the same;
// a miss is looked up again on the next call. (Kept without a guarded
// static: the guard's code, in each of the forwarders, would cost the
// shipped exe some kilobytes.)
using Cache = std::atomic<void*>;

HMODULE CachedDll(Cache& cache, const wchar_t* fileName) {
    void* module = cache.load(std::memory_order_acquire);
    if (!module) {
        module = LoadSystemDll(fileName);
        cache.store(module, std::memory_order_release);
    }
    return static_cast<HMODULE>(module);
}

// Each DLL's loader: its module, loaded from System32 on first use.
#define DADUDE_SYSTEM_DLL(Loader, fileName)   \
    HMODULE Loader() {                        \
        static Cache module{nullptr};         \
        return CachedDll(module, fileName);   \
    }
DADUDE_SYSTEM_DLL(WinHttp, L"winhttp.dll")
DADUDE_SYSTEM_DLL(BCrypt, L"bcrypt.dll")
DADUDE_SYSTEM_DLL(WinTrust, L"wintrust.dll")
DADUDE_SYSTEM_DLL(Crypt32, L"crypt32.dll")

// The function name of module as a Function; null when either is missing.
template <typename Function>
Function SystemFunction(Cache& cache, HMODULE (*dll)(), const char* name) {
    void* function = cache.load(std::memory_order_acquire);
    if (!function) {
        const HMODULE module = dll();
        function = module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
        cache.store(function, std::memory_order_release);
    }
    return reinterpret_cast<Function>(function);
}

// What an NTSTATUS function gives when it cannot be reached.
const NTSTATUS kProcedureNotFound = static_cast<NTSTATUS>(0xC000007AL);  // STATUS_PROCEDURE_NOT_FOUND

}  // namespace

#define DADUDE_SYSTEM_FUNCTION(dll, Result, failure, name, parameters, arguments)    \
    extern "C" Result WINAPI name parameters {                                     \
        static Cache cache{nullptr};                                               \
        const auto function = SystemFunction<decltype(&::name)>(cache, dll, #name); \
        if (!function) {                                                           \
            SetLastError(ERROR_PROC_NOT_FOUND);                                    \
            return failure;                                                        \
        }                                                                          \
        return function arguments;                                                 \
    }

// winhttp.dll: the HTTP client (src/http/http_client_win.cpp).
DADUDE_SYSTEM_FUNCTION(WinHttp, HINTERNET, nullptr, WinHttpOpen,
                       (LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass, DWORD flags),
                       (agent, accessType, proxy, bypass, flags))
DADUDE_SYSTEM_FUNCTION(WinHttp, HINTERNET, nullptr, WinHttpConnect,
                       (HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD reserved),
                       (session, server, port, reserved))
DADUDE_SYSTEM_FUNCTION(WinHttp, HINTERNET, nullptr, WinHttpOpenRequest,
                       (HINTERNET connection, LPCWSTR verb, LPCWSTR object, LPCWSTR version, LPCWSTR referrer,
                        LPCWSTR* acceptTypes, DWORD flags),
                       (connection, verb, object, version, referrer, acceptTypes, flags))
DADUDE_SYSTEM_FUNCTION(WinHttp, WINBOOL, FALSE, WinHttpSetOption,
                       (HINTERNET handle, DWORD option, LPVOID buffer, DWORD length),
                       (handle, option, buffer, length))
DADUDE_SYSTEM_FUNCTION(WinHttp, WINBOOL, FALSE, WinHttpSetTimeouts,
                       (HINTERNET handle, int resolveMs, int connectMs, int sendMs, int receiveMs),
                       (handle, resolveMs, connectMs, sendMs, receiveMs))
DADUDE_SYSTEM_FUNCTION(WinHttp, WINBOOL, FALSE, WinHttpAddRequestHeaders,
                       (HINTERNET request, LPCWSTR headers, DWORD length, DWORD modifiers),
                       (request, headers, length, modifiers))
DADUDE_SYSTEM_FUNCTION(WinHttp, WINBOOL, FALSE, WinHttpSendRequest,
                       (HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                        DWORD optionalLength, DWORD totalLength, DWORD_PTR context),
                       (request, headers, headersLength, optional, optionalLength, totalLength, context))
DADUDE_SYSTEM_FUNCTION(WinHttp, WINBOOL, FALSE, WinHttpReceiveResponse, (HINTERNET request, LPVOID reserved),
                       (request, reserved))
DADUDE_SYSTEM_FUNCTION(WinHttp, WINBOOL, FALSE, WinHttpQueryHeaders,
                       (HINTERNET request, DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD length,
                        LPDWORD index),
                       (request, infoLevel, name, buffer, length, index))
DADUDE_SYSTEM_FUNCTION(WinHttp, WINBOOL, FALSE, WinHttpQueryDataAvailable, (HINTERNET request, LPDWORD available),
                       (request, available))
DADUDE_SYSTEM_FUNCTION(WinHttp, WINBOOL, FALSE, WinHttpReadData,
                       (HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read),
                       (request, buffer, toRead, read))
DADUDE_SYSTEM_FUNCTION(WinHttp, WINBOOL, FALSE, WinHttpCloseHandle, (HINTERNET handle), (handle))
DADUDE_SYSTEM_FUNCTION(WinHttp, WINBOOL, FALSE, WinHttpCrackUrl,
                       (LPCWSTR url, DWORD length, DWORD flags, LPURL_COMPONENTS components),
                       (url, length, flags, components))
DADUDE_SYSTEM_FUNCTION(WinHttp, WINBOOL, FALSE, WinHttpGetIEProxyConfigForCurrentUser,
                       (WINHTTP_CURRENT_USER_IE_PROXY_CONFIG * config), (config))
DADUDE_SYSTEM_FUNCTION(WinHttp, WINBOOL, FALSE, WinHttpGetDefaultProxyConfiguration, (WINHTTP_PROXY_INFO * info),
                       (info))
DADUDE_SYSTEM_FUNCTION(WinHttp, WINBOOL, FALSE, WinHttpGetProxyForUrl,
                       (HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options, WINHTTP_PROXY_INFO* info),
                       (session, url, options, info))

// bcrypt.dll: SHA-256 and the vendor key's signatures (src/util/crypto_win.cpp).
DADUDE_SYSTEM_FUNCTION(BCrypt, NTSTATUS, kProcedureNotFound, BCryptOpenAlgorithmProvider,
                       (BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algorithmId, LPCWSTR implementation, ULONG flags),
                       (algorithm, algorithmId, implementation, flags))
DADUDE_SYSTEM_FUNCTION(BCrypt, NTSTATUS, kProcedureNotFound, BCryptCloseAlgorithmProvider,
                       (BCRYPT_ALG_HANDLE algorithm, ULONG flags), (algorithm, flags))
DADUDE_SYSTEM_FUNCTION(BCrypt, NTSTATUS, kProcedureNotFound, BCryptCreateHash,
                       (BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject, ULONG hashObjectSize,
                        PUCHAR secret, ULONG secretSize, ULONG flags),
                       (algorithm, hash, hashObject, hashObjectSize, secret, secretSize, flags))
DADUDE_SYSTEM_FUNCTION(BCrypt, NTSTATUS, kProcedureNotFound, BCryptHashData,
                       (BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG inputSize, ULONG flags),
                       (hash, input, inputSize, flags))
DADUDE_SYSTEM_FUNCTION(BCrypt, NTSTATUS, kProcedureNotFound, BCryptFinishHash,
                       (BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG outputSize, ULONG flags),
                       (hash, output, outputSize, flags))
DADUDE_SYSTEM_FUNCTION(BCrypt, NTSTATUS, kProcedureNotFound, BCryptDestroyHash, (BCRYPT_HASH_HANDLE hash), (hash))
DADUDE_SYSTEM_FUNCTION(BCrypt, NTSTATUS, kProcedureNotFound, BCryptImportKeyPair,
                       (BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey, LPCWSTR blobType,
                        BCRYPT_KEY_HANDLE* key, PUCHAR input, ULONG inputSize, ULONG flags),
                       (algorithm, importKey, blobType, key, input, inputSize, flags))
DADUDE_SYSTEM_FUNCTION(BCrypt, NTSTATUS, kProcedureNotFound, BCryptDestroyKey, (BCRYPT_KEY_HANDLE key), (key))
DADUDE_SYSTEM_FUNCTION(BCrypt, NTSTATUS, kProcedureNotFound, BCryptVerifySignature,
                       (BCRYPT_KEY_HANDLE key, VOID* paddingInfo, PUCHAR hash, ULONG hashSize, PUCHAR signature,
                        ULONG signatureSize, ULONG flags),
                       (key, paddingInfo, hash, hashSize, signature, signatureSize, flags))

// wintrust.dll and crypt32.dll: the publisher of a downloaded program
// (src/tools/signature_win.cpp).
DADUDE_SYSTEM_FUNCTION(WinTrust, LONG, static_cast<LONG>(TRUST_E_PROVIDER_UNKNOWN), WinVerifyTrust,
                       (HWND window, GUID* action, LPVOID data), (window, action, data))
DADUDE_SYSTEM_FUNCTION(WinTrust, CRYPT_PROVIDER_DATA*, nullptr, WTHelperProvDataFromStateData, (HANDLE stateData),
                       (stateData))
DADUDE_SYSTEM_FUNCTION(WinTrust, CRYPT_PROVIDER_SGNR*, nullptr, WTHelperGetProvSignerFromChain,
                       (CRYPT_PROVIDER_DATA * provider, DWORD signer, WINBOOL counterSigner, DWORD counterSignerIndex),
                       (provider, signer, counterSigner, counterSignerIndex))
// Returns the characters written with the terminating null, 1 on failure (an
// empty name): written by hand, as the failure also writes that null.
extern "C" DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typeParameter,
                                           LPWSTR name, DWORD nameSize) {
    static Cache cache{nullptr};
    const auto function = SystemFunction<decltype(&::CertGetNameStringW)>(cache, Crypt32, "CertGetNameStringW");
    if (function) return function(certificate, type, flags, typeParameter, name, nameSize);
    if (name && nameSize > 0) name[0] = L'\0';
    SetLastError(ERROR_PROC_NOT_FOUND);
    return 1;
}
DADUDE_SYSTEM_FUNCTION(Crypt32, WINBOOL, FALSE, CertGetCertificateChain,
                       (HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, LPFILETIME time, HCERTSTORE store,
                        PCERT_CHAIN_PARA para, DWORD flags, LPVOID reserved, PCCERT_CHAIN_CONTEXT* chain),
                       (engine, certificate, time, store, para, flags, reserved, chain))
// Gives nothing back: written by hand (a chain can only have come from the
// function above, so the DLL is there).
extern "C" VOID WINAPI CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
    static Cache cache{nullptr};
    const auto function =
        SystemFunction<decltype(&::CertFreeCertificateChain)>(cache, Crypt32, "CertFreeCertificateChain");
    if (function) function(chain);
}
