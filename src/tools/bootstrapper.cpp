// The bootstrapper fetch's decisions: the redirect target, the locations
// followed, the answers saved and the private folders' names.
#include "tools/bootstrapper.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "util/ascii.h"
#include "util/text_search.h"

namespace {

// Length of the character unit starting at i: 2 for a double-byte
// character, 1 otherwise (a lead byte at the very end stands alone).
size_t UnitLength(const Text& text, size_t i) {
    return IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

bool IsSpaceUnit(const Text& text, size_t i, size_t length) {
    if (length == 1) return text[i] == ' ';
    return static_cast<unsigned char>(text[i]) == 0xA1 && static_cast<unsigned char>(text[i + 1]) == 0xA1;
}

// Drops leading and trailing spaces, walking whole characters so that a
// trail byte 0xA1 of another character is never taken for half a space.
Text TrimSpaces(const Text& text) {
    size_t begin = 0;
    size_t end = 0;
    bool seenOther = false;
    for (size_t i = 0; i < text.size();) {
        const size_t length = UnitLength(text, i);
        if (!IsSpaceUnit(text, i, length)) {
            if (!seenOther) begin = i;
            seenOther = true;
            end = i + length;
        }
        i += length;
    }
    return seenOther ? text.substr(begin, end - begin) : Text();
}

}  // namespace

Text TrimmedTextBetween(const Text& input, const Text& left, const Text& right) {
    const Text text = TextFromBytes(input);
    const size_t leftLength = std::strlen(left.c_str());
    if (text.empty() || leftLength == 0 || !right[0]) return Text();
    const int p = FindText(text, left, 1, true);
    if (p < 0) return Text();
    const int s = p + static_cast<int>(leftLength);
    const int q = FindText(text, right, s, true);
    if (q < 0) return Text();
    return TrimSpaces(text.substr(static_cast<size_t>(s - 1), static_cast<size_t>(q - s)));
}

Text RedirectLocation(int status, const Text& responseHeaders) {
    if (status != 301) return Text();
    // The block starts with the status line; a leading CR LF lets the first
    // line be matched like every other one.
    return TrimmedTextBetween("\r\n" + TextFromBytes(responseHeaders), "\r\nLocation:", "\r\n");
}

bool IsBootstrapperDownload(int status, const Bytes& body) {
    return status == 200 && !body.empty() && body.size() <= kMaxBootstrapperBytes;
}

namespace {
const char kBootstrapperFolderPrefix[] = "DAdude-WebView2-";
const size_t kBootstrapperFolderDigits = 16;
}  // namespace

Text BootstrapperFolderName(uint64_t random) {
    static const char digits[] = "0123456789abcdef";
    Text name = kBootstrapperFolderPrefix;
    for (int shift = 60; shift >= 0; shift -= 4) name += digits[(random >> shift) & 0xF];
    return name;
}

bool IsBootstrapperFolderName(const Text& input) {
    const Text name = TextFromBytes(input);
    const size_t prefix = sizeof(kBootstrapperFolderPrefix) - 1;
    if (name.size() != prefix + kBootstrapperFolderDigits || name.compare(0, prefix, kBootstrapperFolderPrefix) != 0)
        return false;
    for (size_t i = prefix; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

namespace {

// Microsoft's hosts that the bootstrapper link is known to redirect to (its
// content delivery hosts for Edge and WebView2 downloads), taken whatever
// host the link itself is on. Port 443 only.
const char* const kBootstrapperDownloadHosts[] = {
    "msedge.sf.dl.delivery.mp.microsoft.com",
    "msedge.f.dl.delivery.mp.microsoft.com",
    "msedge.b.dl.delivery.mp.microsoft.com",
};

struct HttpsAuthority {
    Text host;  // lower case, labels checked
    long port = 443;
};

// Letters, digits and inner hyphens, 1 to 63 of them.
bool IsHostLabel(const Text& host, size_t begin, size_t end) {
    if (end <= begin || end - begin > 63 || host[begin] == '-' || host[end - 1] == '-') return false;
    for (size_t i = begin; i < end; ++i) {
        const char c = host[i];
        if (!IsAsciiAlnum(c) && c != '-') return false;
    }
    return true;
}

// The host and port of an absolute https URL, or false when the URL is
// anything else or its authority holds more than a host name and a port.
bool ParseHttpsAuthority(const Text& input, HttpsAuthority& out) {
    const Text url = TextFromBytes(input);
    const char scheme[] = "https://";
    const size_t schemeLength = sizeof(scheme) - 1;
    if (url.size() < schemeLength) return false;
    if (!AsciiEqualsIgnoringCase(std::string_view(url).substr(0, schemeLength), scheme)) return false;
    const size_t end = std::min(url.find('/', schemeLength), url.size());
    const Text authority = url.substr(schemeLength, end - schemeLength);
    const size_t colon = authority.find(':');
    Text host = authority.substr(0, colon);
    if (host.empty() || host.size() > 253) return false;
    host = AsciiLower(host);
    for (size_t begin = 0;;) {
        const size_t dot = std::min(host.find('.', begin), host.size());
        if (!IsHostLabel(host, begin, dot)) return false;  // also an empty label: ".x", "x..y", "x."
        if (dot == host.size()) break;
        begin = dot + 1;
    }
    long port = 443;
    if (colon != Text::npos) {
        const Text digits = authority.substr(colon + 1);
        if (digits.empty() || digits.size() > 5) return false;
        port = 0;
        for (char c : digits) {
            if (!IsAsciiDigit(c)) return false;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) return false;
    }
    out.host = host;
    out.port = port;
    return true;
}

// A host whose last label is all digits is an IP literal, not a name.
bool IsIpLiteral(const Text& host) {
    const size_t dot = host.rfind('.');
    const size_t begin = dot == Text::npos ? 0 : dot + 1;
    for (size_t i = begin; i < host.size(); ++i) {
        if (!IsAsciiDigit(host[i])) return false;
    }
    return begin < host.size();
}

// The last two labels of a name, or three under a country code's generic
// second level (see IsBootstrapperLocation).
Text RegistrableDomain(const Text& host) {
    std::vector<size_t> dots;
    for (size_t i = 0; i < host.size(); ++i) {
        if (host[i] == '.') dots.push_back(i);
    }
    if (dots.size() < 2) return host;
    size_t labels = 2;
    const Text last = host.substr(dots.back() + 1);
    const size_t secondBegin = dots[dots.size() - 2] + 1;
    const Text second = host.substr(secondBegin, dots.back() - secondBegin);
    if (last.size() == 2) {
        for (const char* generic : {"co", "com", "net", "org", "gov", "edu", "ac"}) {
            if (second == generic) labels = 3;
        }
    }
    if (dots.size() < labels) return host;
    return host.substr(dots[dots.size() - labels] + 1);
}

bool IsAtOrUnder(const Text& host, const Text& domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool IsBootstrapperLocation(const Text& location, const Text& link) {
    HttpsAuthority target;
    if (!ParseHttpsAuthority(location, target)) return false;
    HttpsAuthority origin;
    if (ParseHttpsAuthority(link, origin) && target.port == origin.port) {
        if (IsIpLiteral(origin.host) ? target.host == origin.host
                                     : IsAtOrUnder(target.host, RegistrableDomain(origin.host)))
            return true;
    }
    if (target.port != 443) return false;
    for (const char* host : kBootstrapperDownloadHosts) {
        if (target.host == host) return true;
    }
    return false;
}
