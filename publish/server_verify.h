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
// "files/<md5>.bin"); status 0 when no answer came.
using ServerFetch = std::function<Bytes(const std::string& path, int& status)>;

// publicKey: X || Y of the vendor key, or empty to check everything but the
// signatures: a missing statement is then no problem, and one that is there
// is one, as nothing vouches for it. With a key, every catalogue line
// without a SHA-256 is one too (such a build never installs it). now: UTC
// seconds, against which the statements' expiry is checked; a statement
// within kExpiryWarningSeconds of it is flagged as well.
constexpr uint64_t kExpiryWarningSeconds = 7 * 24 * 60 * 60;
std::vector<std::string> VerifyServer(const ServerFetch& fetch, const Bytes& publicKey, uint64_t now);

// "http://host[:port][/path]": the parts a request needs (path ends in "/").
struct BaseUrl {
    std::string authority, host, port, path;
};
bool SplitBaseUrl(const std::string& base, BaseUrl& url, std::string& error);

// A plain HTTP/1.0 GET of base + path, base being "http://host[:port]/" with
// an optional path. False (with a reason) when base is no such URL; a
// failed connection gives status 0.
bool HttpGetFrom(const std::string& base, const std::string& path, Bytes& body, int& status, std::string& error);
