/*
 * Checks a live update server the way the program would, through a caller-supplied fetch function,
 * and returns one message per problem found. VerifyServer runs the update checks (version file,
 * piece list, each piece, release statement) and then the catalogue checks (catalogue, its
 * statement, each product), and both append to one shared problems vector. Small files are held
 * whole up to a cap; products are streamed through SHA-256 instead. CurlFetch is the libcurl fetch
 * function: it follows redirects itself so that each target can be compared with the origin that
 * SplitBaseUrl derived from the base URL. Printable escapes server-chosen text for a terminal.
 */
#include "server_verify.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_statement.h"
#include "update/piece_name.h"
#include "update/release_statement.h"
#include "update/update_check.h"
#include "util/ascii.h"
#include "util/md5.h"
#include "vendor_signing.h"

namespace {

// Status 0 is the fetch's "no whole answer", so it reads as "no answer"; for example
// ("listAll.html", 404) gives "listAll.html: status 404".
std::string StatusProblem(const std::string& path, int status) {
    return path + ": " + (status == 0 ? std::string("no answer") : "status " + std::to_string(status));
}

// A whole answer of at most cap bytes, in memory (the small files and the
// pieces); a longer one is no answer, as the program would refuse it.
Bytes FetchBytes(const ServerFetch& fetch, const std::string& path, int& status, size_t cap) {
    Bytes body;
    bool tooLong = false;
    fetch(path, status, [&](const char* data, size_t size) {
        // Written as a subtraction so that body.size() + size can never overflow; body.size()
        // stays at most cap because every append passes this test. With cap 100, 90 bytes held and
        // a 20-byte chunk, 20 > 10 refuses it.
        if (size > cap - body.size()) {
            tooLong = true;
            return false;
        }
        body.append(data, size);
        return true;
    });
    // A refused, over-long answer counts as no answer even when the server said 200.
    if (tooLong) status = 0;
    // Callers only ever see a body together with a 200.
    if (status != 200) body.clear();
    return body;
}

// The length must match exactly and upper-case digits fail, so "ABC..." is not taken for a
// 32-digit version.
bool IsLowerHex(const Text& text, size_t digits) {
    return text.size() == digits && text.find_first_not_of("0123456789abcdef") == Text::npos;
}

// The update side; build is the joined pieces when they all match their
// names (empty otherwise).
// A statement that no longer vouches (or vouches absurdly far ahead) is
// taken by no build made with the vendor key.
void CheckExpiry(const char* file, uint64_t expires, uint64_t now, std::vector<std::string>& problems) {
    const std::string at = std::to_string(static_cast<unsigned long long>(expires));
    switch (FreshnessAt(expires, now)) {
    case Freshness::Expired: problems.push_back(std::string(file) + ": expired at " + at + "; sign it again"); break;
    case Freshness::TooFarAhead: problems.push_back(std::string(file) + ": expires too far ahead (" + at + ")"); break;
    case Freshness::Current:
        // Flagged a week ahead, so that a check run now and then leaves
        // time to sign again before users refuse the server.
        if (expires - now <= kExpiryWarningSeconds) {
            problems.push_back(std::string(file) + ": expires within 7 days (at " + at + "); sign it again");
        }
        break;
    }
}

// A statement that was not checked, for want of the key: its signature is
// the point of it.
void NotChecked(const char* file, std::vector<std::string>& problems) {
    problems.push_back(std::string(file) + ": signed, but the signature was not checked: give --key vendor.pub");
}

// Steps run in this order: version, then list and pieces, then the statement. The statement's
// comparisons rely on versionOk, piecesOk, listBody and build from the earlier steps.
void VerifyUpdate(const ServerFetch& fetch, const Bytes& publicKey, uint64_t now, std::vector<std::string>& problems) {
    int status = 0;
    const Text versionText = TextFromBytes(FetchBytes(fetch, "launcherversion.html", status, kMaxVersionBytes));
    bool versionOk = status == 200 && IsLowerHex(versionText, 32);
    if (status != 200) {
        problems.push_back(StatusProblem("launcherversion.html", status));
    } else if (!versionOk) {
        problems.push_back("launcherversion.html: not 32 lower-case hex digits");
    }

    const Bytes listBody = FetchBytes(fetch, "launcherlist.html", status, kMaxListBytes);
    bool piecesOk = status == 200;
    Bytes build;
    if (status != 200) {
        problems.push_back(StatusProblem("launcherlist.html", status));
    } else {
        // An empty list splits into no lines, which is reported and blocks the build comparisons
        // below.
        const TextList lines = SplitText(TextFromBytes(listBody), "\r\n");
        if (lines.empty()) {
            problems.push_back("launcherlist.html: no lines");
            piecesOk = false;
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            const Text& line = lines[i];
            // Blank lines, such as one after a trailing line break, are skipped without comment.
            if (line.empty()) continue;
            if (!IsSafeListLine(line)) {
                problems.push_back("launcherlist.html line " + std::to_string(i + 1) + ": names no piece");
                piecesOk = false;
                continue;
            }
            // The piece's path is the line without its first character; its digest comes from
            // ExpectedDigestOfLine on the whole line.
            const Bytes piece = FetchBytes(fetch, line.substr(1), status, kMaxBuildBytes);
            if (status != 200) {
                problems.push_back(StatusProblem(line.substr(1), status));
                piecesOk = false;
            } else if (Md5Hex(piece) != ExpectedDigestOfLine(line)) {
                problems.push_back(line.substr(1) + ": content does not match its name");
                piecesOk = false;
            } else {
                // Only matching pieces are joined, so build is complete only while piecesOk holds;
                // that is why each build comparison below tests piecesOk first.
                build += piece;
            }
        }
        // Skipped when a piece or the version already failed, so an earlier problem does not also
        // produce a mismatch message.
        if (piecesOk && versionOk && Md5Hex(build) != versionText) {
            problems.push_back("launcherversion.html: does not match the joined pieces");
        }
    }

    const Bytes statementText = FetchBytes(fetch, "launchersign.html", status, kMaxStatementBytes);
    if (status != 200) {
        // Without a key, a missing statement is no problem; with a key it is one. Either way
        // nothing more about the statement is checked.
        if (!publicKey.empty()) problems.push_back(StatusProblem("launchersign.html", status));
        return;
    }
    ReleaseStatement statement;
    Bytes signedPart, signature;
    if (!ParseSignedStatement(statementText, statement, signedPart, signature)) {
        problems.push_back("launchersign.html: not a release statement");
        return;
    }
    // A bad signature ends the update checks, so the fields of an unverified statement are not
    // compared.
    if (!publicKey.empty() && !VerifyVendorSignature(publicKey, signedPart, signature)) {
        problems.push_back("launchersign.html: the signature does not verify with the vendor key");
        return;
    }
    CheckExpiry("launchersign.html", statement.expires, now, problems);
    if (publicKey.empty()) NotChecked("launchersign.html", problems);
    if (versionOk && statement.versionText != versionText) {
        problems.push_back("launchersign.html: signs another version");
    }
    if (Sha256Hex(listBody) != statement.listSha256) problems.push_back("launchersign.html: signs another list");
    // The byte count is compared as well as the SHA-256 of the joined build.
    if (piecesOk && (Sha256Hex(build) != statement.buildSha256 || build.size() != statement.size)) {
        problems.push_back("launchersign.html: signs another build");
    }
}

// Deleter that lets the unique_ptr free the digest context on every return path of StreamedSha256.
struct DigestCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// A product streamed through SHA-256 as it arrives, never held: its
// digest (64 lower-case hex digits; empty when no whole 200 answer of at
// most the program's cap came).
Text StreamedSha256(const ServerFetch& fetch, const std::string& path, int& status, const ProgressReport& progress) {
    std::unique_ptr<EVP_MD_CTX, DigestCtxFree> ctx(EVP_MD_CTX_new());
    // A context that cannot be made or started is reported as no answer, before anything is
    // fetched.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        status = 0;
        return Text();
    }
    uint64_t length = 0;
    bool tooLong = false;
    fetch(path, status, [&](const char* data, size_t size) {
        // Same overflow-proof cap test as FetchBytes, against the running total of bytes.
        if (size > kMaxProductBytes - length) {
            tooLong = true;
            return false;
        }
        length += size;
        // Progress hears the running total after each accepted chunk.
        if (progress) progress(path, length);
        // A failed digest update returns false, which ends the transfer.
        return EVP_DigestUpdate(ctx.get(), data, size) == 1;
    });
    unsigned char digest[32];
    unsigned int digestLength = 0;
    // Any failure gives an empty digest. Only the size cap forces status to 0; otherwise the
    // fetch's own status is kept.
    if (tooLong || status != 200 || EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1) {
        if (tooLong) status = 0;
        return Text();
    }
    return HexOf(Bytes(reinterpret_cast<const char*>(digest), digestLength));
}

// Without a catalogue nothing else is checked. A bad or missing statement still lets every product
// line be checked below.
void VerifyCatalogue(const ServerFetch& fetch, const Bytes& publicKey, uint64_t now, const ProgressReport& progress,
                     std::vector<std::string>& problems) {
    int status = 0;
    const Bytes catalogue = FetchBytes(fetch, "listAll.html", status, kMaxCatalogueBytes);
    if (status != 200) {
        problems.push_back(StatusProblem("listAll.html", status));
        return;
    }
    const Bytes statement = FetchBytes(fetch, "listAllsign.html", status, kMaxStatementBytes);
    if (status != 200) {
        if (!publicKey.empty()) problems.push_back(StatusProblem("listAllsign.html", status));
    } else {
        CatalogueStatement parsed;
        Bytes signedPart, signature;
        if (!ParseCatalogueStatement(statement, parsed, signedPart, signature)) {
            problems.push_back("listAllsign.html: not a catalogue statement with a release number and an expiry");
        } else if (!publicKey.empty() && !VerifyVendorSignature(publicKey, signedPart, signature)) {
            problems.push_back("listAllsign.html: the signature does not verify with the vendor key");
        } else {
            CheckExpiry("listAllsign.html", parsed.expires, now, problems);
            if (Sha256Hex(catalogue) != parsed.catalogueSha256) {
                problems.push_back("listAllsign.html: signs another catalogue");
            }
            if (publicKey.empty()) NotChecked("listAllsign.html", problems);
        }
    }
    const TextList lines = SplitText(TextFromBytes(catalogue), "\r\n");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        Text exeName;
        size_t secondEnd = Text::npos;
        if (!ProductOfCatalogueLine(lines[i], exeName, secondEnd)) {
            problems.push_back("listAll.html line " + std::to_string(i + 1) + ": names no product");
            continue;
        }
        Text digest;
        if (secondEnd != Text::npos) {
            // Taking secondEnd as where the second "----" starts, the third field runs from just
            // past it to the next "----" or the end of the line. In "A----B----d1----C", secondEnd
            // 6 gives start 10, end 12 and digest "d1".
            const size_t start = secondEnd + 4;
            const size_t end = lines[i].find("----", start);
            digest = lines[i].substr(start, end == Text::npos ? Text::npos : end - start);
        }
        // A line without a digest is reported with a key, but its product is still fetched, so an
        // unreachable file is reported too.
        if (!publicKey.empty() && digest.empty()) {
            problems.push_back("listAll.html line " + std::to_string(i + 1) +
                               ": no SHA-256 as its third field; builds made with the vendor key never install " +
                               exeName);
        }
        const Text sha256 = StreamedSha256(fetch, exeName, status, progress);
        if (status != 200) {
            problems.push_back(StatusProblem(exeName, status));
        } else if (!digest.empty() && sha256 != digest) {
            problems.push_back(exeName + ": content does not match the SHA-256 of its line");
        }
    }
}

}  // namespace

std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    const auto escape = [&out](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A server's literal backslash is doubled so that it cannot pass for one of the \xNN
        // escapes written here.
        if (c == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) {
                escape(c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A whole UTF-8 character (no overlong form, no surrogate, at most
        // U+10FFFF) is kept unless it is a C1 control.
        size_t length = 0;
        uint32_t code = 0;
        // Lead bytes 0xc0, 0xc1 and 0xf5 to 0xff are left at length 0 and escaped, since they
        // start only overlong or out-of-range forms.
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
            code = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            code = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            code = c & 0x07;
        }
        // A sequence cut off by the end of the text is not whole.
        bool whole = length != 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xc0) == 0x80;
            code = (code << 6) | (next & 0x3f);
        }
        // The smallest code each length may carry; anything lower is an overlong form. For
        // example, e0 80 80 decodes to 0, which is below 0x800, so it is rejected.
        const uint32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
        whole = whole && code >= least && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
        // U+0080 to U+009F are the C1 controls. For example, c2 9b decodes to 0x9b and is written
        // as \xc2\x9b.
        if (!whole || code < 0xa0) {
            // The lead byte alone: what follows is looked at afresh.
            escape(c);
            ++i;
            // A whole C1 character has all its bytes escaped. Otherwise only the lead byte is
            // escaped, so "\xe2(" becomes \xe2 followed by a kept "(".
            if (whole) {
                for (size_t k = 1; k < length; ++k) escape(static_cast<unsigned char>(text[i++]));
            }
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

// Update checks run before catalogue checks, so messages come in that order; an empty result means
// no problem was found.
std::vector<std::string> VerifyServer(const ServerFetch& fetch, const Bytes& publicKey, uint64_t now,
                                      const ProgressReport& progress) {
    std::vector<std::string> problems;
    VerifyUpdate(fetch, publicKey, now, problems);
    VerifyCatalogue(fetch, publicKey, now, progress, problems);
    return problems;
}

namespace {

// scheme://authority of an absolute http(s) URL, the scheme lower-cased;
// empty for anything else.
std::string OriginOf(const std::string& url) {
    const size_t colon = url.find("://");
    if (colon == std::string::npos) return std::string();
    std::string scheme = url.substr(0, colon);
    scheme = AsciiLower(scheme);
    if (scheme != "http" && scheme != "https") return std::string();
    const size_t end = url.find_first_of("/?#", colon + 3);
    const std::string authority = url.substr(colon + 3, end == std::string::npos ? std::string::npos : end - colon - 3);
    // An authority holding "@" (user information) gives no origin, so a redirect to one is never
    // followed.
    if (authority.empty() || authority.find('@') != std::string::npos) return std::string();
    return scheme + "://" + authority;
}

}  // namespace

bool SplitBaseUrl(const std::string& base, BaseUrl& url, std::string& error) {
    url.origin = OriginOf(base);
    if (url.origin.empty()) {
        error = "the URL must be http:// or https:// followed by a host, not " + base;
        return false;
    }
    // OriginOf has already confirmed the "://", so this find cannot miss.
    const size_t end = base.find_first_of("/?#", base.find("://") + 3);
    url.path = end == std::string::npos ? "/" : base.substr(end);
    if (url.path.find_first_of("?#") != std::string::npos) {
        error = "the URL must not hold a query or a fragment: " + base;
        return false;
    }
    // The path is never empty here, because it begins at a "/" once "?" and "#" are ruled out.
    if (url.path.back() != '/') url.path += '/';
    return true;
}

// Each instance pairs a global init with the cleanup in its destructor. A null handle is tolerated
// here and reported at the first fetch.
CurlFetch::CurlFetch(const BaseUrl& base, const std::string& caFile) : base_(base), caFile_(caFile) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    curl_ = curl_easy_init();
}

CurlFetch::~CurlFetch() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_global_cleanup();
}

namespace {

// Passed to WriteToSink as its user data. refused tells a transfer ended by the sink apart from a
// network failure.
struct SinkCall {
    CURL* curl;
    const BodySink* sink;
    bool refused = false;
};

// Only a 200's body is the file: a redirect's or an error page's is dropped.
size_t WriteToSink(char* data, size_t, size_t size, void* user) {
    SinkCall& call = *static_cast<SinkCall*>(user);
    long code = 0;
    curl_easy_getinfo(call.curl, CURLINFO_RESPONSE_CODE, &code);
    // Claiming the bytes of a non-200 answer lets the transfer finish, so its status and any
    // redirect target can still be read.
    if (code != 200) return size;
    if (!(*call.sink)(data, size)) {
        call.refused = true;
        // Returning anything other than size makes curl_easy_perform fail with a write error.
        return 0;  // ends the transfer
    }
    return size;
}

}  // namespace

void CurlFetch::operator()(const std::string& path, int& status, const BodySink& sink) {
    // Status is reset first so that every early return means no answer.
    status = 0;
    lastError_.clear();
    CURL* curl = static_cast<CURL*>(curl_);
    if (!curl) {
        lastError_ = "libcurl did not start";
        return;
    }
    // Base paths always end in "/", so path is appended directly.
    std::string url = base_.origin + base_.path + path;
    // Redirects are followed here, one at a time, so that each is checked:
    // only a move within the origin is the vendor's own.
    for (int redirects = 0;; ++redirects) {
        // Reset each round, so every option below is set again for each request.
        curl_easy_reset(curl);
        SinkCall call{curl, &sink};
        char errorText[CURL_ERROR_SIZE] = "";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // libcurl's own redirect following is off, so that this loop can check each target.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // An empty string asks libcurl to offer every encoding it can decode.
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl decodes
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
        // Together with the next option, a transfer slower than 1 byte per second for 60 seconds
        // is abandoned.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
        // Keeps libcurl from using signals for its timeouts.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToSink);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &call);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "dadude-publish verify");
        if (!caFile_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
        const CURLcode result = curl_easy_perform(curl);
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (result != CURLE_OK) {
            // libcurl's own buffered message is preferred to the generic text for its result code.
            lastError_ = call.refused ? "refused while it arrived" : (errorText[0] ? errorText : curl_easy_strerror(result));
            return;
        }
        if (code >= 300 && code < 400) {
            char* location = nullptr;
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
            // The counter starts at 0, so a sixth 3xx is not followed and at most five redirects
            // are. A refused redirect keeps its 3xx status instead of 0.
            if (!location || redirects == 5 || OriginOf(location) != base_.origin) {
                status = static_cast<int>(code);
                lastError_ = location ? std::string("redirected to ") + location : "a redirect without a target";
                return;
            }
            url = location;
            continue;
        }
        // Any non-3xx code that arrived with a completed transfer is passed on as it is, 404
        // included.
        status = static_cast<int>(code);
        return;
    }
}
