#include "catalogue/catalogue_fetch_win.h"

#include <cstdint>
#include <memory>

#include "build_config.h"
#include "catalogue/catalogue.h"
#include "http/http_client.h"
#include "http/no_answer_retry.h"
#include "http/proxy_choice.h"
#include "runtime/accepted_release_win.h"
#include "runtime/program_log_win.h"
#include "runtime/runtime_win.h"
#include "util/crypto_win.h"
#include "util/encoding_win.h"
#include "util/signed_statement.h"

namespace {

// Where the fetch sends what arrived.
struct FetchReply {
    HWND window;
    UINT message;
};

// The lines of the catalogue as it arrived, cut at CR LF byte by byte (UTF-8
// has no double-byte units to step over), up to its first NUL as its CP936
// form ends there.
std::vector<std::string> Utf8Lines(const Bytes& utf8) {
    const std::string text = TextFromBytes(utf8);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return lines;
}

DWORD WINAPI FetchCatalogue(LPVOID parameter) {
    const std::unique_ptr<FetchReply> reply(static_cast<FetchReply*>(parameter));
    auto snapshot = std::make_shared<CatalogueSnapshot>();
    snapshot->baseUrl = "http://" DADUDE_UPDATE_HOST ":5173/";
    snapshot->installDir = kProductInstallDir;
    const Text& baseUrl = snapshot->baseUrl;
    // Started at sign-in, the program may run before the network is up: a
    // request that got no answer at all is sent again after short pauses
    // (this thread's own; the window keeps painting). Any answer is final.
    int status = 0;
    const Bytes body = GetRetryingWhileNoAnswer(
        [&baseUrl](int* got) {
            HttpRequestArgs args;
            args.maxBodyBytes = kMaxCatalogueBytes;
            HttpResult answer = HttpRequest(baseUrl + "listAll.html", args);
            *got = answer.status == 0 && answer.answered ? kRefusedAnswerStatus : answer.status;
            return std::move(answer.body);
        },
        [](int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }, status);
    const Bytes utf8 = CatalogueFromAnswer(status, body);
    Text text = Utf8ToCp936(utf8);
    bool proxyAsked = status == kProxyAuthenticationStatus;
#ifdef DADUDE_VENDOR_KEY_HEX
    // Made with a vendor key: a catalogue without the vendor's signature over
    // exactly these bytes is no catalogue.
    if (!text.empty()) {
        HttpRequestArgs signArgs;
        signArgs.maxBodyBytes = kMaxStatementBytes;
        const HttpResult signAnswer = HttpRequest(baseUrl + "listAllsign.html", signArgs);
        const int signStatus = signAnswer.status;
        const Bytes& statement = signAnswer.body;
        proxyAsked = signStatus == kProxyAuthenticationStatus;
        // An older signed catalogue than one taken here is refused like an
        // unsigned one (it may name products since replaced), and so is an
        // expired one (a server that no longer vouches for it).
        const ReleaseRecords records = {
            ReadAcceptedRelease(RecordPlace::Machine, kAcceptedReleaseKey, kAcceptedCatalogueValue),
            ReadAcceptedRelease(RecordPlace::User, kAcceptedReleaseKey, kAcceptedCatalogueValue)};
        uint64_t release = 0;
        Text whyNot = "no catalogue statement";
        if (signStatus == 200 && CatalogueSignedBy(body, statement, Sha256HexCng, SignedByVendorKey,
                                                   ReleaseFloor(0, records), UtcSecondsNow(), &release, &whyNot)) {
            RecordAcceptedReleaseEverywhere(kAcceptedReleaseKey, kAcceptedCatalogueValue, release);
        } else {
            AppendToProgramLog("catalogue not taken: " + whyNot);
            text.clear();
        }
    }
#endif
    snapshot->names = CatalogueDisplayNames(utf8, text);
    snapshot->text = std::move(text);
    // Whole before it leaves this thread, and never changed after.
    ArrivedCatalogue arrived{std::move(snapshot), proxyAsked};
    SendMessageW(reply->window, reply->message, 0, reinterpret_cast<LPARAM>(&arrived));
    return 0;
}

}  // namespace

bool StartCatalogueFetch(HWND window, UINT message) {
    auto reply = std::make_unique<FetchReply>(FetchReply{window, message});
    if (!StartThread(FetchCatalogue, reinterpret_cast<uintptr_t>(reply.get()))) return false;
    reply.release();  // the thread's now
    return true;
}

std::vector<std::wstring> CatalogueDisplayNames(const Bytes& utf8, const Text& cp936) {
    // Line for line and field for field, the CP936 form is the UTF-8 one
    // converted: CR LF and "----" are ASCII in both, and no CP936 second byte
    // is either.
    const std::vector<std::string> wide = Utf8Lines(utf8);
    const TextList lines = SplitText(cp936, "\r\n");
    std::vector<std::wstring> names;
    for (size_t i = 0; i < lines.size(); ++i) {
        CatalogueProduct product;
        if (!ParseCatalogueLine(lines[i], product)) continue;
        const std::string field = i < wide.size() ? wide[i].substr(0, wide[i].find("----")) : std::string();
        const std::wstring name = Utf8ToWide(field);
        // A name code page 936 writes is shown from its CP936 text, as ever.
        names.push_back(WritableInCp936(name) ? Widen(product.friendlyName) : name);
    }
    return names;
}
