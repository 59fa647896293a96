// HTTP requests over the WinHTTP C API, with the behaviour of the system's
// WinHTTP automation object: redirects handed back unfollowed, certificate
// errors ignored unless the caller asks for them to be checked, and any
// failure an empty body, status 0 and empty headers.
#include "http/http_client.h"

#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "http/content_coding.h"
#include "http/content_length.h"
#include "http/cookies.h"
#include "http/proxy_choice.h"
#include "http/proxy_win.h"
#include "util/ascii.h"
#include "util/encoding_win.h"
#include "util/handle_win.h"
#include "util/text_search.h"

namespace {

// The agent the automation object announces when no User-Agent is set.
constexpr wchar_t kAutomationAgent[] = L"Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)";
const char kDefaultUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/125.0.0.0 Safari/537.36 Edg/125.0.0.0";
constexpr int kDefaultTimeoutMs = 10000;
// Certificates from an unknown issuer, for a wrong usage, for another name
// or out of their dates are all accepted.
constexpr DWORD kIgnoredCertificateErrors = SECURITY_FLAG_IGNORE_UNKNOWN_CA |
                                            SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
                                            SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                                            SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;

struct Target {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query
};

bool CrackUrl(const Text& url, Target& target) {
    const std::wstring wide = Widen(url);
    if (wide.empty()) return false;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
    if (!parts.lpszHostName || parts.dwHostNameLength == 0) return false;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.object.clear();
    if (parts.lpszUrlPath) target.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) target.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.object.empty()) target.object = L"/";
    return true;
}

bool SameProxy(const ProxyChoice& a, const ProxyChoice& b) {
    return a.way == b.way && a.server == b.server && a.bypass == b.bypass && a.mayLogOn == b.mayLogOn;
}

struct Session {
    WinHttpHandle handle;
    ProxyChoice proxy;
};

// A session that goes where the proxy choice sends it. Discovery is the
// automatic mode's (Windows 8.1 on); where the system refuses that access
// type, the WinHTTP default configuration.
Session OpenSession(const std::wstring& agent, int timeoutMs, const ProxyChoice& proxy) {
    const wchar_t* agentText = agent.empty() ? nullptr : agent.c_str();
    Session session;
    session.proxy = proxy;
    if (proxy.way == ProxyWay::Named) {
        const std::wstring server = Widen(proxy.server);
        const std::wstring bypass = Widen(proxy.bypass);
        session.handle.Reset(WinHttpOpen(agentText, WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str(),
                                         bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0));
    } else if (proxy.way == ProxyWay::Direct) {
        session.handle.Reset(
            WinHttpOpen(agentText, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    } else {
        session.handle.Reset(WinHttpOpen(agentText, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session.handle) {
            session.handle.Reset(WinHttpOpen(agentText, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                             WINHTTP_NO_PROXY_BYPASS, 0));
        }
    }
    // Name resolution is not limited; connect, send and receive are.
    if (session.handle) WinHttpSetTimeouts(session.handle.Get(), 0, timeoutMs, timeoutMs, timeoutMs);
    return session;
}

// "Name: value" for WinHttpAddRequestHeaders. The value ends at its first
// CR or LF: a caller's text can set one header's value, never add headers.
std::wstring HeaderLine(const char* name, const Text& value) {
    const Text text = TextFromBytes(value);
    const size_t end = text.find_first_of("\r\n");
    return Widen(name) + L": " + Widen(text.substr(0, end));
}

// A caller's extra header: a token name and a value without line breaks.
bool IsSafeHeader(const std::pair<Text, Text>& header) {
    static const char kTokenPunctuation[] = "!#$%&'*+-.^_`|~";
    if (header.first.empty()) return false;
    for (char c : header.first) {
        if (!IsAsciiAlnum(c) && (c == '\0' || !std::strchr(kTokenPunctuation, c))) return false;
    }
    return header.second.find_first_of(Text("\r\n\0", 3)) == Text::npos;
}

// A result that failed: what failed and, where a WinHTTP call did, its
// error. Status, headers and body stay empty.
HttpFailure Failed(HttpResult& result, HttpFailure failure, DWORD error = 0) {
    result.failure = failure;
    result.systemError = error;
    return failure;
}

bool QueryNumber(HINTERNET request, DWORD what, DWORD& number) {
    DWORD size = sizeof(number);
    return WinHttpQueryHeaders(request, what | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                               &number, &size, WINHTTP_NO_HEADER_INDEX) != FALSE;
}

// The announced body length. Absent: false with the length untouched;
// present but no number: false with malformed set, which fails the answer.
bool QueryContentLength(HINTERNET request, uint64_t& length, bool& malformed) {
    malformed = false;
    wchar_t value[64];
    DWORD size = sizeof(value);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, value, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        malformed = GetLastError() == ERROR_INSUFFICIENT_BUFFER;  // longer than any number we take
        return false;
    }
    Text digits;
    for (size_t i = 0; i < size / sizeof(wchar_t); ++i) digits += value[i] < 128 ? static_cast<char>(value[i]) : '?';
    malformed = !ParseContentLength(digits, length);
    return !malformed;
}

// The raw header block without its status line: "Name: value" lines, each
// ended by CR LF, as the automation object's header text has them.
Text QueryHeaderText(HINTERNET request) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return Text();
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             &raw[0], &size, WINHTTP_NO_HEADER_INDEX)) {
        return Text();
    }
    raw.resize(size / sizeof(wchar_t));
    const size_t statusEnd = raw.find(L"\r\n");
    if (statusEnd == std::wstring::npos) return Text();
    return Narrow(raw.substr(statusEnd + 2));
}

// The end of one request's time. Each blocking step waits at most the
// smaller of its own time-out and what is left, and the request fails when a
// step comes back after the end: a server that keeps every step just inside
// its time-out (a byte every few seconds) is still cut off.
class Deadline {
public:
    explicit Deadline(int ms) : end_(Clock::now() + std::chrono::milliseconds(ms)) {}
    bool Passed() const { return Clock::now() >= end_; }
    // For WinHTTP, at least 1 ms: it reads 0 as no limit at all.
    DWORD StepMs(int stepMs) const {
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return static_cast<DWORD>(std::max(1LL, std::min(static_cast<long long>(stepMs), left)));
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point end_;
};

struct Bounds {
    int stepMs;  // connect, send and receive, each
    size_t maxBodyBytes;
    Deadline deadline;
};

// Where a body goes when it is streamed (see HttpRequestArgs).
struct BodyStream {
    const std::function<bool(int, uint64_t, const Text&)>* onHead = nullptr;
    const std::function<bool(const char*, size_t)>* onBody = nullptr;
    bool active() const { return onHead && onBody && *onHead && *onBody; }
};

// Waiting for the response head counts as receiving: without the response
// time-out some WinHTTP versions wait for a silent server far beyond the
// receive time-out.
void SetReceiveTimeouts(HINTERNET request, const Bounds& bounds) {
    DWORD ms = bounds.deadline.StepMs(bounds.stepMs);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof(ms));
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof(ms));
}

// Answers that carry no body whatever their Content-Length says.
bool HasNoBody(const std::wstring& method, int status) {
    return method == L"HEAD" || status / 100 == 1 || status == 204 || status == 304;
}

// A streamed body: read into one buffer of at most 1 MiB at a time and handed
// on; length is what arrived, after any decompression, and it is what the
// cap counts. Fails when the body passes its cap (announced so, which
// refuses it before any of it is read, or as it arrives), when the
// announced length is no number, a read fails or the deadline passes, or
// when onHead or onBody refuse. A decompressed body's Content-Length is the
// compressed length: it announces nothing about the body read here.
HttpFailure StreamBody(HINTERNET request, const std::wstring& method, int status, const Text& headers,
                       bool decompressed, const Bounds& bounds, const BodyStream& stream, size_t& length,
                       HttpResult& result) {
    const size_t cap = bounds.maxBodyBytes;
    uint64_t announced = 0;
    bool malformed = false;
    const bool hasBody = !HasNoBody(method, status);
    if (hasBody && QueryContentLength(request, announced, malformed) && !decompressed && announced > cap)
        return Failed(result, HttpFailure::TooLarge);
    if (malformed) return Failed(result, HttpFailure::LengthMismatch);
    if (decompressed) announced = 0;
    if (!(*stream.onHead)(status, hasBody ? announced : 0, headers)) return Failed(result, HttpFailure::Refused);
    std::string buffer;
    length = 0;
    for (;;) {
        SetReceiveTimeouts(request, bounds);
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available))
            return Failed(result, HttpFailure::ReadFailed, GetLastError());
        if (bounds.deadline.Passed()) return Failed(result, HttpFailure::DeadlinePassed);
        if (available == 0) return HttpFailure::None;
        if (available > cap - length) return Failed(result, HttpFailure::TooLarge);
        const DWORD chunk = std::min<DWORD>(available, 1u << 20);
        if (buffer.size() < chunk) buffer.resize(chunk);
        DWORD read = 0;
        if (!WinHttpReadData(request, &buffer[0], chunk, &read))
            return Failed(result, HttpFailure::ReadFailed, GetLastError());
        if (read == 0) return HttpFailure::None;
        length += read;
        if (!(*stream.onBody)(buffer.data(), read)) return Failed(result, HttpFailure::Refused);
    }
}

// The whole body, through StreamBody: fails when it passes its cap,
// announced so (refused before any of it is read) or as it arrives (reading
// stops before the buffer grows past the cap).
HttpFailure ReadBody(HINTERNET request, const std::wstring& method, int status, const Text& headers,
                     bool decompressed, const Bounds& bounds, Bytes& body, HttpResult& result) {
    const size_t cap = bounds.maxBodyBytes;
    const std::function<bool(int, uint64_t, const Text&)> onHead = [&body](int, uint64_t announced, const Text&) {
        // Only a hint: the announced length comes from the server.
        ReserveExactly(body, static_cast<size_t>(std::min<uint64_t>(announced, uint64_t(64) << 20)));
        return true;
    };
    const std::function<bool(const char*, size_t)> onBody = [&body, cap](const char* data, size_t size) {
        // Doubling, but never past the cap: a body the size of the cap
        // costs at most half again as much while the buffer moves.
        const size_t need = body.size() + size;
        if (body.capacity() < need) ReserveExactly(body, need + std::min(need, cap - need));
        body.append(data, size);
        return true;
    };
    BodyStream stream;
    stream.onHead = &onHead;
    stream.onBody = &onBody;
    size_t length = 0;
    return StreamBody(request, method, status, headers, decompressed, bounds, stream, length, result);
}

// A body shorter or longer than its Content-Length means the connection
// broke off or the answer is malformed: a cut file must not pass for a
// whole one. A decompressed body is checked by WinHTTP's decoder instead
// (a deflate stream marks its own end, gzip's trailer holds the length),
// since its Content-Length is of the compressed bytes.
bool BodyLengthMatches(HINTERNET request, const std::wstring& method, int status, bool decompressed, size_t length) {
    if (HasNoBody(method, status) || decompressed) return true;
    // A plain chunked body: WinHTTP checks its framing itself. A value too
    // long for the buffer is no plain "chunked".
    wchar_t encoding[32];
    DWORD size = sizeof(encoding);
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_TRANSFER_ENCODING, WINHTTP_HEADER_NAME_BY_INDEX, encoding,
                            &size, WINHTTP_NO_HEADER_INDEX)) {
        Text value;
        for (size_t i = 0; i < size / sizeof(wchar_t); ++i)
            value += encoding[i] < 128 ? static_cast<char>(encoding[i]) : '?';
        if (IsPlainChunkedTransfer(value)) return true;
    }
    uint64_t announced = 0;
    bool malformed = false;
    if (!QueryContentLength(request, announced, malformed)) return !malformed;
    return announced == length;
}

// Which answers a request takes compressed. With decompress, WinHTTP is
// asked to undo a gzip or deflate layer (Windows 8.1 on; older systems, and
// Wine, refuse the option). With askDeflate, the request names the coding it
// takes: "deflate" where WinHTTP decompresses, "identity" where it cannot,
// so that a server is never asked for a body nobody can read.
struct Coding {
    bool decompress;
    bool askDeflate;
};

// Switches on WinHTTP's decompression of gzip and deflate; false where the
// system does not have it.
bool SwitchOnDecompression(HINTERNET request) {
    DWORD flags = WINHTTP_DECOMPRESSION_FLAG_ALL;
    return WinHttpSetOption(request, WINHTTP_OPTION_DECOMPRESSION, &flags, sizeof(flags)) != FALSE;
}

// One request on an open connection. Headers are "Name: value" lines. An
// answer whose body is in a coding that cannot be undone here (any coding
// where WinHTTP does not decompress, and anything but one gzip or deflate
// layer where it does) fails like a lost connection: its bytes are not the
// file.
HttpResult Exchange(HINTERNET connection, const Target& target, const std::wstring& method,
                    const std::vector<std::wstring>& headers, const Coding& coding, const Bounds& bounds,
                    bool keepAlive, bool mayLogOn, const BodyStream& stream = BodyStream(),
                    bool checkCertificates = false) {
    HttpResult response;
    WinHttpHandle request(WinHttpOpenRequest(connection, method.c_str(), target.object.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             target.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        Failed(response, HttpFailure::NoSession, GetLastError());
        return response;
    }

    DWORD disable = WINHTTP_DISABLE_REDIRECTS | (keepAlive ? 0 : WINHTTP_DISABLE_KEEP_ALIVE);
    WinHttpSetOption(request.Get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
    // Name resolution has no time-out of its own, only the deadline.
    const DWORD stepMs = bounds.deadline.StepMs(bounds.stepMs);
    WinHttpSetTimeouts(request.Get(), static_cast<int>(bounds.deadline.StepMs(INT_MAX)), static_cast<int>(stepMs),
                       static_cast<int>(stepMs), static_cast<int>(stepMs));
    // Before sending too: Wine gives the connection its receive time-out
    // when it opens it, and a silent server would otherwise be waited for
    // without end.
    SetReceiveTimeouts(request.Get(), bounds);
    // Credentials are never sent in plain text: the program gives WinHTTP
    // none, so a Basic challenge stays unanswered. The user's Windows logon
    // goes only to a proxy the user or the machine configured, or that the
    // user's script fetched over https chose (proxy_choice.h); anything
    // else gets the policy that never sends it.
    DWORD logon = mayLogOn ? WINHTTP_AUTOLOGON_SECURITY_LEVEL_MEDIUM : WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(request.Get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof(logon));
    if (target.secure && !checkCertificates) {
        DWORD flags = kIgnoredCertificateErrors;
        WinHttpSetOption(request.Get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
    }
    const bool decompressing = coding.decompress && SwitchOnDecompression(request.Get());
    std::vector<std::wstring> lines;
    if (coding.askDeflate) lines.push_back(decompressing ? L"Accept-Encoding: deflate" : L"Accept-Encoding: identity");
    lines.insert(lines.end(), headers.begin(), headers.end());
    for (const std::wstring& line : lines) {
        WinHttpAddRequestHeaders(request.Get(), line.c_str(), static_cast<DWORD>(line.size()),
                                 WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }

    if (!WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0)) {
        Failed(response, HttpFailure::NotSent, GetLastError());
        return response;
    }
    if (bounds.deadline.Passed()) {
        Failed(response, HttpFailure::DeadlinePassed);
        return response;
    }
    SetReceiveTimeouts(request.Get(), bounds);
    if (!WinHttpReceiveResponse(request.Get(), nullptr)) {
        Failed(response, HttpFailure::NoAnswer, GetLastError());
        return response;
    }
    if (bounds.deadline.Passed()) {
        Failed(response, HttpFailure::DeadlinePassed);
        return response;
    }
    DWORD status = 0;
    if (!QueryNumber(request.Get(), WINHTTP_QUERY_STATUS_CODE, status)) {
        Failed(response, HttpFailure::NoAnswer, GetLastError());
        return response;
    }
    response.answered = true;
    const Text headerText = QueryHeaderText(request.Get());
    // A proxy's demand for credentials is told by its status alone: its
    // page is never read, whatever its size or coding, and a streamed
    // request's onHead still hears of it.
    if (status == kProxyAuthenticationStatus) {
        if (stream.active()) (*stream.onHead)(static_cast<int>(status), 0, headerText);
        response.status = static_cast<int>(status);
        response.headers = headerText;
        return response;
    }
    const ContentCoding bodyCoding = ClassifyContentCoding(headerText);
    const bool decompressed = decompressing && bodyCoding == ContentCoding::Compressed;
    if (!HasNoBody(method, static_cast<int>(status)) && bodyCoding != ContentCoding::Identity && !decompressed) {
        Failed(response, HttpFailure::Encoded);
        return response;
    }
    Bytes body;
    try {
        size_t length = 0;
        const int code = static_cast<int>(status);
        const HttpFailure read =
            stream.active()
                ? StreamBody(request.Get(), method, code, headerText, decompressed, bounds, stream, length, response)
                : ReadBody(request.Get(), method, code, headerText, decompressed, bounds, body, response);
        if (read != HttpFailure::None) return response;
        if (!stream.active()) length = body.size();
        if (!BodyLengthMatches(request.Get(), method, code, decompressed, length)) {
            Failed(response, HttpFailure::LengthMismatch);
            return response;
        }
    } catch (const std::bad_alloc&) {
        // No room for a body within its cap: like a lost connection.
        Failed(response, HttpFailure::NoMemory);
        return response;
    }
    response.status = static_cast<int>(status);
    response.headers = headerText;
    response.body = std::move(body);
    return response;
}

// The process-wide session of HttpGet and its connection to the last server
// asked. WinHTTP keeps the TCP connection of a session alive between requests.
struct SharedGetRequest {
    Session session;
    WinHttpHandle connection;
    std::wstring host;
    INTERNET_PORT port = 0;
};

// Never destroyed by the runtime: closing WinHTTP handles while the process
// is being torn down is not safe. ReleaseSharedGetRequest closes them.
SharedGetRequest& sharedGetRequest() {
    static SharedGetRequest* shared = new SharedGetRequest;
    return *shared;
}

int TimeoutMilliseconds(const std::optional<int>& seconds) {
    if (!seconds || *seconds < 0) return kDefaultTimeoutMs;
    const long long ms = static_cast<long long>(*seconds) * 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

void EnsureComApartment() {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (CoGetApartmentType(&type, &qualifier) == CO_E_NOTINITIALIZED) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_SPEED_OVER_MEMORY);
    }
}

HttpResult HttpGet(const Text& url, const Text& method, size_t maxBodyBytes, int deadlineMs) {
    EnsureComApartment();
    SharedGetRequest& shared = sharedGetRequest();
    HttpResult response;
    Target target;
    if (!CrackUrl(url, target)) {
        Failed(response, HttpFailure::BadUrl);
    } else {
        // The settings are read for every request: a retry after the user
        // changed them goes the new way.
        const ProxyChoice proxy = SystemProxyChoice(url, target.secure);
        if (!shared.session.handle || !SameProxy(shared.session.proxy, proxy)) {
            shared.connection.Reset();
            shared.session = OpenSession(kAutomationAgent, kDefaultTimeoutMs, proxy);
            shared.host.clear();
        }
        if (shared.session.handle &&
            (!shared.connection || shared.host != target.host || shared.port != target.port)) {
            shared.connection.Reset();
            shared.connection.Reset(WinHttpConnect(shared.session.handle.Get(), target.host.c_str(), target.port, 0));
            shared.host = target.host;
            shared.port = target.port;
        }
        if (shared.connection) {
            const Text name = TextFromBytes(method);
            response = Exchange(shared.connection.Get(), target, name.empty() ? L"GET" : Widen(name),
                                {HeaderLine("Connection", "keep-alive")}, Coding{true, false},
                                Bounds{kDefaultTimeoutMs, maxBodyBytes, Deadline(deadlineMs)}, true,
                                shared.session.proxy.mayLogOn);
        } else {
            Failed(response, HttpFailure::NoSession);
        }
    }
    return response;
}

void ReleaseSharedGetRequest() {
    SharedGetRequest& shared = sharedGetRequest();
    shared.connection.Reset();
    shared.session.handle.Reset();
    shared.host.clear();
    shared.port = 0;
}

HttpResult HttpRequest(const Text& url, const HttpRequestArgs& args) {
    EnsureComApartment();
    const Text userAgent = args.userAgent ? TextFromBytes(*args.userAgent) : Text(kDefaultUserAgent);
    // The agent text is the User-Agent header; cut like any other value.
    const std::wstring agent = Widen(userAgent.substr(0, userAgent.find_first_of("\r\n")));
    const int timeoutMs = TimeoutMilliseconds(args.timeoutSeconds);
    HttpResult response;
    Target target;
    if (!CrackUrl(url, target)) {
        Failed(response, HttpFailure::BadUrl);
    } else {
        const Session session = OpenSession(agent, timeoutMs, SystemProxyChoice(url, target.secure));
        WinHttpHandle connection(
            session.handle ? WinHttpConnect(session.handle.Get(), target.host.c_str(), target.port, 0) : nullptr);
        if (connection) {
            std::vector<std::wstring> headers = {
                HeaderLine("Referer", args.referer ? *args.referer : url),
            };
            if (args.cookies) headers.push_back(HeaderLine("Cookie", NormalizeCookies(*args.cookies)));
            bool safe = true;
            for (const auto& header : args.headers) {
                safe = safe && IsSafeHeader(header);
                headers.push_back(Widen(header.first) + L": " + Widen(header.second));
            }
            // The session ends with this request, so its connection is not
            // kept for a later one.
            BodyStream stream;
            stream.onHead = &args.onHead;
            stream.onBody = &args.onBody;
            const Coding coding{!args.asStored, true};
            if (!safe) {
                Failed(response, HttpFailure::UnsafeHeader);
            } else {
                response = Exchange(connection.Get(), target, L"GET", headers, coding,
                                    Bounds{timeoutMs, args.maxBodyBytes, Deadline(args.deadlineMs)}, false,
                                    session.proxy.mayLogOn, stream, args.checkCertificates);
            }
        } else {
            Failed(response, HttpFailure::NoSession);
        }
    }

    // Only a header spelt "Set-Cookie" counts as cookies being set; the
    // values are then taken from headers of that name in any letter case.
    if (FindText(response.headers, "Set-Cookie") > 0) {
        response.receivedCookies = NormalizeCookies(CollectSetCookies(response.headers));
    }
    return response;
}
