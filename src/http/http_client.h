// HTTP GET over WinHTTP. Any failure gives an empty body, status 0 and empty
// header text; nothing is raised or shown, callers decide what to tell.
// Redirects are never followed and certificate errors are ignored.
#pragma once

#include <optional>

#include "util/text.h"

// Joins the calling thread to the multithreaded COM apartment when it has
// not initialised COM at all; a thread already in an apartment is left alone.
void EnsureComApartment();

// The update check's request: one process-wide session (sharedGetRequest)
// created by the first call and reused, so consecutive requests to the same
// server share a kept-alive connection. 10 s connect/send/receive time-outs.
// status is written only when supplied. Calls must not overlap.
Bytes HttpGet(const Text& url, const Text& method = Text(), int* status = nullptr);

// Releases the shared session of HttpGet (end of program).
void ReleaseSharedGetRequest();

// Optional arguments of HttpRequest; an out-parameter is written only when
// its pointer is supplied.
struct HttpRequestArgs {
    std::optional<Text> cookies;          // sent normalised as "Cookie"
    std::optional<int> timeoutSeconds;    // default 10
    std::optional<Text> userAgent;        // default: the browser-like text
    std::optional<Text> referer;          // default: the URL itself
    Text* receivedCookies = nullptr;      // unchanged when no "Set-Cookie"
    int* status = nullptr;
    Text* responseHeaders = nullptr;      // raw header lines, CR LF separated
};

// One GET with browser-like headers on its own connection; safe to call from
// several threads at once.
Bytes HttpRequest(const Text& url, const HttpRequestArgs& args = HttpRequestArgs());
