// "dadude-publish verify": a live update server checked the way the program
// will see it, so a vendor finds a broken upload before any user does.
//
// The update side: the version file against the joined pieces, every piece
// against the digest in its name, and the release statement (signature,
// version, list, build and size, and that it has not expired by now). The
// catalogue side: every line names a
// product, and every product answers 200 and, when its line gives a SHA-256
// as the third field, has that digest. One line per problem; any problem
// makes the tool exit 1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/text.h"

// A GET of path relative to the server's base URL ("launcherlist.html",
// "files/<md5>.bin"), its body handed to sink piece by piece as it arrives
// (false from sink ends the transfer); status 0 when no whole answer came.
using BodySink = std::function<bool(const char* data, size_t size)>;
using ServerFetch = std::function<void(const std::string& path, int& status, const BodySink& sink)>;

// How far a long transfer has come: the path and the bytes so far.
using ProgressReport = std::function<void(const std::string& path, uint64_t bytes)>;

// publicKey: X || Y of the vendor key, or empty to check everything but the
// signatures: a missing statement is then no problem, and one that is there
// is one, as nothing vouches for it. With a key, every catalogue line
// without a SHA-256 is one too (such a build never installs it). now: UTC
// seconds, against which the statements' expiry is checked; a statement
// within kExpiryWarningSeconds of it is flagged as well. Products are
// streamed and hashed as they arrive, never held; progress (optional) hears
// of them.
constexpr uint64_t kExpiryWarningSeconds = 7 * 24 * 60 * 60;
std::vector<std::string> VerifyServer(const ServerFetch& fetch, const Bytes& publicKey, uint64_t now,
                                      const ProgressReport& progress = ProgressReport());

// Text the server chose (a product or piece name, a redirect's target) as a
// terminal may show it: a control character (C0, DEL, and the UTF-8 form of
// a C1 such as U+009B, which some terminals take for an escape) is written
// as \xNN, a byte that starts no UTF-8 character too, and a backslash as
// \\, so that nothing the server sends can move the cursor, recolour or
// retitle the vendor's terminal, or pass for another line.
std::string Printable(const std::string& text);

// An http:// or https:// base URL: scheme://authority[/path], with the path
// made to end in "/". origin is scheme://authority, lower-cased scheme.
struct BaseUrl {
    std::string origin, path;
};
bool SplitBaseUrl(const std::string& base, BaseUrl& url, std::string& error);

// Fetches with libcurl: base + path, following at most 5 redirects, each
// only within base's origin (a CDN's move to another path), taking any
// compression the server offers (decoded before sink sees it), with the
// system's trusted certificates or caFile's. 10 s to connect; an answer
// that sends nothing for 60 s counts as no answer.
class CurlFetch {
public:
    CurlFetch(const BaseUrl& base, const std::string& caFile);
    ~CurlFetch();
    CurlFetch(const CurlFetch&) = delete;
    CurlFetch& operator=(const CurlFetch&) = delete;
    void operator()(const std::string& path, int& status, const BodySink& sink);
    // Why the last request gave status 0, for the tool's message.
    const std::string& lastError() const { return lastError_; }

private:
    BaseUrl base_;
    std::string caFile_;
    void* curl_ = nullptr;
    std::string lastError_;
};
