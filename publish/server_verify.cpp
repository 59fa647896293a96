#include "server_verify.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

#include "catalogue/catalogue.h"
#include "update/piece_name.h"
#include "update/release_statement.h"
#include "update/update_check.h"
#include "util/md5.h"
#include "vendor_signing.h"

namespace {

std::string StatusProblem(const std::string& path, int status) {
    return path + ": " + (status == 0 ? std::string("no answer") : "status " + std::to_string(status));
}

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

void VerifyUpdate(const ServerFetch& fetch, const Bytes& publicKey, uint64_t now, std::vector<std::string>& problems) {
    int status = 0;
    const Text versionText = TextFromBytes(fetch("launcherversion.html", status));
    bool versionOk = status == 200 && IsLowerHex(versionText, 32);
    if (status != 200) {
        problems.push_back(StatusProblem("launcherversion.html", status));
    } else if (!versionOk) {
        problems.push_back("launcherversion.html: not 32 lower-case hex digits");
    }

    const Bytes listBody = fetch("launcherlist.html", status);
    bool piecesOk = status == 200;
    Bytes build;
    if (status != 200) {
        problems.push_back(StatusProblem("launcherlist.html", status));
    } else {
        const TextList lines = SplitText(TextFromBytes(listBody), "\r\n");
        if (lines.empty()) {
            problems.push_back("launcherlist.html: no lines");
            piecesOk = false;
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            const Text& line = lines[i];
            if (line.empty()) continue;
            if (!IsSafeListLine(line)) {
                problems.push_back("launcherlist.html line " + std::to_string(i + 1) + ": names no piece");
                piecesOk = false;
                continue;
            }
            const Bytes piece = fetch(line.substr(1), status);
            if (status != 200) {
                problems.push_back(StatusProblem(line.substr(1), status));
                piecesOk = false;
            } else if (Md5Hex(piece) != ExpectedDigestOfLine(line)) {
                problems.push_back(line.substr(1) + ": content does not match its name");
                piecesOk = false;
            } else {
                build += piece;
            }
        }
        if (piecesOk && versionOk && Md5Hex(build) != versionText) {
            problems.push_back("launcherversion.html: does not match the joined pieces");
        }
    }

    const Bytes statementText = fetch("launchersign.html", status);
    if (status != 200) {
        if (!publicKey.empty()) problems.push_back(StatusProblem("launchersign.html", status));
        return;
    }
    ReleaseStatement statement;
    Bytes signedPart, signature;
    if (!ParseSignedStatement(statementText, statement, signedPart, signature)) {
        problems.push_back("launchersign.html: not a release statement");
        return;
    }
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
    if (piecesOk && (Sha256Hex(build) != statement.buildSha256 || build.size() != statement.size)) {
        problems.push_back("launchersign.html: signs another build");
    }
}

void VerifyCatalogue(const ServerFetch& fetch, const Bytes& publicKey, uint64_t now,
                     std::vector<std::string>& problems) {
    int status = 0;
    const Bytes catalogue = fetch("listAll.html", status);
    if (status != 200) {
        problems.push_back(StatusProblem("listAll.html", status));
        return;
    }
    const Bytes statement = fetch("listAllsign.html", status);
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
            const size_t start = secondEnd + 4;
            const size_t end = lines[i].find("----", start);
            digest = lines[i].substr(start, end == Text::npos ? Text::npos : end - start);
        }
        if (!publicKey.empty() && digest.empty()) {
            problems.push_back("listAll.html line " + std::to_string(i + 1) +
                               ": no SHA-256 as its third field; builds made with the vendor key never install " +
                               exeName);
        }
        const Bytes body = fetch(exeName, status);
        if (status != 200) {
            problems.push_back(StatusProblem(exeName, status));
        } else if (!digest.empty() && Sha256Hex(body) != digest) {
            problems.push_back(exeName + ": content does not match the SHA-256 of its line");
        }
    }
}

}  // namespace

std::vector<std::string> VerifyServer(const ServerFetch& fetch, const Bytes& publicKey, uint64_t now) {
    std::vector<std::string> problems;
    VerifyUpdate(fetch, publicKey, now, problems);
    VerifyCatalogue(fetch, publicKey, now, problems);
    return problems;
}

bool SplitBaseUrl(const std::string& base, BaseUrl& url, std::string& error) {
    const std::string scheme = "http://";
    if (base.compare(0, scheme.size(), scheme) != 0) {
        error = "the URL must start with http://";
        return false;
    }
    const size_t slash = base.find('/', scheme.size());
    url.authority =
        base.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
    url.path = slash == std::string::npos ? "/" : base.substr(slash);
    if (url.path.back() != '/') url.path += '/';
    const size_t colon = url.authority.rfind(':');
    url.host = colon == std::string::npos ? url.authority : url.authority.substr(0, colon);
    url.port = colon == std::string::npos ? "80" : url.authority.substr(colon + 1);
    if (url.host.empty() || url.port.empty() || url.port.find_first_not_of("0123456789") != std::string::npos) {
        error = "no host and port in " + base;
        return false;
    }
    return true;
}

bool HttpGetFrom(const std::string& base, const std::string& path, Bytes& body, int& status, std::string& error) {
    body.clear();
    status = 0;
    BaseUrl url;
    if (!SplitBaseUrl(base, url, error)) return false;
    const std::string& host = url.host;
    const std::string& port = url.port;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return true;  // no answer
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) return true;
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string request =
        "GET " + url.path + path + " HTTP/1.0\r\nHost: " + url.authority + "\r\nConnection: close\r\n\r\n";
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char chunk[1 << 16];
        ssize_t n;
        // Products are the largest answers; nothing is read past their cap.
        while (answer.size() <= kMaxProductBytes + 65536 && (n = recv(fd, chunk, sizeof chunk, 0)) > 0) {
            answer.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fd);
    const size_t end = answer.find("\r\n\r\n");
    if (answer.compare(0, 5, "HTTP/") != 0 || end == std::string::npos || answer.size() < 12) return true;
    body = answer.substr(end + 4);
    // A body cut short is no answer.
    const std::string head = answer.substr(0, end + 2);
    const size_t at = head.find("\r\nContent-Length:");
    if (at != std::string::npos && std::strtoull(head.c_str() + at + 17, nullptr, 10) != body.size()) {
        body.clear();
        return true;
    }
    status = std::atoi(answer.c_str() + 9);
    return true;
}
