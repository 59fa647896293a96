// HTTP GET over WinHTTP. Any failure gives an empty body, status 0 and empty
// header text, and says what failed; nothing is raised or shown, callers
// decide what to tell. A 407 (a proxy that wants credentials) is the one
// answer whose status and headers always arrive, with an empty body: its
// page is never read.
// Redirects are never followed. Certificate errors are ignored unless a
// request asks for its server's certificate to be checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "util/text.h"

// Every request has two bounds besides its per-step time-outs, so that what a
// server sends can neither fill the memory nor hold a thread for ever. A body
// longer than its cap (announced in Content-Length, or while it arrives) and
// a request still running at its deadline fail like a lost connection: empty
// body, status 0, empty headers. Reading stops at the cap, so memory never
// grows past it. A body that arrives compressed is decompressed as it is
// read, and the cap counts the decompressed bytes.
//
// The largest body a caller takes without naming its own cap. The answers
// that use it are small (the WebView2 bootstrapper is about 2 MB); 64 MiB is
// the update's largest build, whose pieces are each capped by their caller.
constexpr size_t kDefaultMaxBodyBytes = size_t(64) << 20;
// The whole of one HttpGet: connecting, sending, waiting and reading. The
// update check's largest answer is a piece, 1 MiB as published by default,
// which takes 5 minutes only below 30 kbit/s; a server that sends a byte every
// few seconds (and so never trips the 10 s receive time-out) is cut off here.
constexpr int kHttpGetDeadlineMs = 300 * 1000;
// The whole of one HttpRequest unless its caller names another: the catalogue
// and the WebView2 bootstrapper arrive in seconds on any working link. The
// window thread waits for the catalogue, so this is also its longest freeze.
constexpr int kDefaultDeadlineMs = 120 * 1000;

// What stopped a request, as far as the client can tell. A server that
// answered with any status (a 404, a 407) is no failure: the status says it.
enum class HttpFailure {
    None,            // a whole answer arrived
    BadUrl,          // no http or https URL with a host
    UnsafeHeader,    // a caller's extra header (see HttpRequestArgs): nothing was sent
    NoSession,       // WinHTTP opened no session, connection or request
    NotSent,         // sending failed: no connection, no such host, a refused
                     // certificate... (systemError says which)
    NoAnswer,        // no status line arrived (systemError says why)
    DeadlinePassed,  // the request's whole time ran out
    TooLarge,        // the body passed its cap, announced so or as it arrived
    Encoded,         // a content coding that cannot be undone here
    LengthMismatch,  // a Content-Length that is no number, or not what arrived
    ReadFailed,      // reading the body broke off (systemError says why)
    Refused,         // onHead or onBody said no
    NoMemory,        // no room for a body within its cap
};

// The outcome of one request. On any failure status is 0 and headers and
// body are empty, except that answered tells a server that sent a status
// line (even one whose body was then refused) from no answer at all.
struct HttpResult {
    int status = 0;
    bool answered = false;
    // Raw header lines without the status line, each ended by CR LF.
    Text headers;
    // Empty when the body was streamed (see HttpRequestArgs).
    Bytes body;
    // HttpRequest only: the normalised "Set-Cookie" values, present when a
    // header spelt "Set-Cookie" arrived.
    std::optional<Text> receivedCookies;
    HttpFailure failure = HttpFailure::None;
    // GetLastError of the WinHTTP call that failed, where one did; else 0.
    unsigned long systemError = 0;
};

// Joins the calling thread to the multithreaded COM apartment when it has
// not initialised COM at all; a thread already in an apartment is left alone.
void EnsureComApartment();

// The update check's request: one process-wide session (sharedGetRequest)
// created by the first call and reused, so consecutive requests to the same
// server share a kept-alive connection. 10 s connect/send/receive time-outs.
// A gzip or deflate answer is decompressed where WinHTTP can; where it
// cannot, a compressed answer fails like a lost connection.
// Calls must not overlap. method: empty for GET. maxBodyBytes and
// deadlineMs: see the bounds above.
HttpResult HttpGet(const Text& url, const Text& method = Text(), size_t maxBodyBytes = kDefaultMaxBodyBytes,
                   int deadlineMs = kHttpGetDeadlineMs);

// Releases the shared session of HttpGet (end of program).
void ReleaseSharedGetRequest();

// Optional arguments of HttpRequest.
struct HttpRequestArgs {
    std::optional<Text> cookies;          // sent normalised as "Cookie"
    std::optional<int> timeoutSeconds;    // default 10
    size_t maxBodyBytes = kDefaultMaxBodyBytes;
    int deadlineMs = kDefaultDeadlineMs;  // the whole request
    std::optional<Text> userAgent;        // default: the browser-like text
    std::optional<Text> referer;          // default: the URL itself
    // More request headers, as name and value. A name that is no plain
    // token, or a value holding a CR, LF or NUL, fails the request before
    // anything is sent, like a lost connection.
    std::vector<std::pair<Text, Text>> headers;
    // An https request whose server certificate must be valid: trusted
    // root, this host's name, within its dates. A certificate that fails
    // fails the request like a lost connection. Off, every certificate error
    // is ignored.
    bool checkCertificates = false;
    // The body exactly as the server stores it: the request asks for the
    // identity coding and WinHTTP does not decompress, so a compressed
    // answer fails like a lost connection. Its lengths and ranges are then
    // of the stored bytes, which a resumed download and a length check need.
    // Otherwise "deflate" is asked for where WinHTTP decompresses (and
    // "identity" where it cannot), and a gzip or deflate answer arrives
    // decompressed, its cap counting the decompressed bytes.
    bool asStored = false;
    // A body streamed instead of returned (both set, or neither): onHead is
    // told the status, the announced length (0 when none) and the raw header
    // lines before any of the body is read, and onBody gets the body piece
    // by piece, in order. False from either ends the request like a lost
    // connection; the body then returned is empty either way. The cap and
    // the length check hold.
    std::function<bool(int status, uint64_t announced, const Text& headers)> onHead;
    std::function<bool(const char* data, size_t size)> onBody;
};

// One GET with browser-like headers on its own connection; safe to call from
// several threads at once.
HttpResult HttpRequest(const Text& url, const HttpRequestArgs& args = HttpRequestArgs());
