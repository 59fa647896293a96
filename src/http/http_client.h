// HTTP GET over WinHTTP. Any failure gives an empty body, status 0 and empty
// header text; nothing is raised or shown, callers decide what to tell. A 407
// (a proxy that wants credentials) is the one answer whose status and
// headers always arrive, with an empty body: its page is never read.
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

// Joins the calling thread to the multithreaded COM apartment when it has
// not initialised COM at all; a thread already in an apartment is left alone.
void EnsureComApartment();

// The update check's request: one process-wide session (sharedGetRequest)
// created by the first call and reused, so consecutive requests to the same
// server share a kept-alive connection. 10 s connect/send/receive time-outs.
// A gzip or deflate answer is decompressed where WinHTTP can; where it
// cannot, a compressed answer fails like a lost connection.
// status is written only when supplied. Calls must not overlap.
// maxBodyBytes and deadlineMs: see the bounds above. answered, when supplied,
// tells a server that sent a status line (even one whose body was then
// refused) from no answer at all.
Bytes HttpGet(const Text& url, const Text& method = Text(), int* status = nullptr,
              size_t maxBodyBytes = kDefaultMaxBodyBytes, int deadlineMs = kHttpGetDeadlineMs,
              bool* answered = nullptr);

// Releases the shared session of HttpGet (end of program).
void ReleaseSharedGetRequest();

// Optional arguments of HttpRequest; an out-parameter is written only when
// its pointer is supplied.
struct HttpRequestArgs {
    std::optional<Text> cookies;          // sent normalised as "Cookie"
    std::optional<int> timeoutSeconds;    // default 10
    size_t maxBodyBytes = kDefaultMaxBodyBytes;
    int deadlineMs = kDefaultDeadlineMs;  // the whole request
    std::optional<Text> userAgent;        // default: the browser-like text
    std::optional<Text> referer;          // default: the URL itself
    Text* receivedCookies = nullptr;      // unchanged when no "Set-Cookie"
    int* status = nullptr;
    bool* answered = nullptr;             // a status line arrived (see HttpGet)
    // Raw header lines, CR LF separated. With a streamed body they are also
    // written before onHead is called, so that it can judge them.
    Text* responseHeaders = nullptr;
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
    // told the status and the announced length (0 when none) before any of
    // the body is read, and onBody gets the body piece by piece, in order.
    // False from either ends the request like a lost connection; the body
    // then returned is empty either way. The cap and the length check hold.
    std::function<bool(int status, uint64_t announced)> onHead;
    std::function<bool(const char* data, size_t size)> onBody;
};

// One GET with browser-like headers on its own connection; safe to call from
// several threads at once.
Bytes HttpRequest(const Text& url, const HttpRequestArgs& args = HttpRequestArgs());
