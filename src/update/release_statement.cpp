#include "update/release_statement.h"

#include <cstring>

namespace {

const char kHeader[] = "DAdude release 2\n";
const char kCatalogueHeader[] = "DAdude catalogue 3\n";

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

Text DecimalOf(uint64_t value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    Text out;
    while (n > 0) out += digits[--n];
    return out;
}

// A line "<name> <value>\n" at at, its value of the given kind: digits > 0
// for a number (no leading zero, no overflow), else exactly that many
// lower-case hex digits. Moves at past the line; false for anything else.
// Works on the bytes in place: the parser makes no copies until the end.
bool TakeField(const Bytes& text, size_t& at, const char* name, size_t hexDigits, uint64_t* number) {
    const size_t nameLength = std::strlen(name);
    if (text.compare(at, nameLength, name) != 0 || at + nameLength >= text.size() || text[at + nameLength] != ' ') {
        return false;
    }
    size_t i = at + nameLength + 1;
    const size_t start = i;
    uint64_t value = 0;
    for (; i < text.size() && text[i] != '\n'; ++i) {
        const char c = text[i];
        if (number) {
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            if (c < '0' || c > '9' || (i == start && c == '0') || value > (UINT64_MAX - digit) / 10) return false;
            value = value * 10 + digit;
        } else if (!IsLowerHex(c)) {
            return false;
        }
    }
    if (i == text.size() || i == start || (!number && i - start != hexDigits)) return false;
    if (number) *number = value;
    at = i + 1;
    return true;
}

// Past a statement's header: at is where its first field starts. False for
// a text too long or of another kind.
bool TakeHeader(const Bytes& text, const char* header, size_t& at) {
    const size_t length = std::strlen(header);
    if (text.size() > kMaxStatementBytes || text.compare(0, length, header) != 0) return false;
    at = length;
    return true;
}

// The signature line that must follow the body (ending at bodyEnd) and end
// the text. Only when it does are signedPart and signature filled.
bool TakeSignature(const Bytes& text, size_t bodyEnd, Bytes& signedPart, Bytes& signature) {
    size_t at = bodyEnd;
    if (!TakeField(text, at, "signature", 128, nullptr) || at != text.size()) return false;
    signedPart = text.substr(0, bodyEnd);
    BytesOfHex(text.substr(bodyEnd + 10, 128), signature);
    return true;
}

Text SignatureLine(const Bytes& signature) { return "signature " + HexOf(signature) + "\n"; }

}  // namespace

Text StatementBody(const ReleaseStatement& s) {
    return Text(kHeader) + "release " + DecimalOf(s.release) + "\nexpires " + DecimalOf(s.expires) + "\nversion " +
           s.versionText + "\nlist " + s.listSha256 + "\nbuild " + s.buildSha256 + "\nsize " + DecimalOf(s.size) + "\n";
}

Text SignedStatementText(const ReleaseStatement& statement, const Bytes& signature) {
    return StatementBody(statement) + SignatureLine(signature);
}

bool ParseSignedStatement(const Bytes& text, ReleaseStatement& out, Bytes& signedPart, Bytes& signature) {
    ReleaseStatement s;
    size_t at = 0;
    if (!TakeHeader(text, kHeader, at) || !TakeField(text, at, "release", 0, &s.release) ||
        !TakeField(text, at, "expires", 0, &s.expires)) {
        return false;
    }
    // The fields that follow have fixed widths: "version " and 32 digits,
    // LF, "list " and 64 digits, LF, "build ".
    const size_t version = at + 8, list = version + 32 + 1 + 5, build = list + 64 + 1 + 6;
    if (!TakeField(text, at, "version", 32, nullptr) || !TakeField(text, at, "list", 64, nullptr) ||
        !TakeField(text, at, "build", 64, nullptr) || !TakeField(text, at, "size", 0, &s.size)) {
        return false;
    }
    if (!TakeSignature(text, at, signedPart, signature)) return false;
    s.versionText = text.substr(version, 32);
    s.listSha256 = text.substr(list, 64);
    s.buildSha256 = text.substr(build, 64);
    out = s;
    return true;
}

Text CatalogueStatementBody(const CatalogueStatement& s) {
    return Text(kCatalogueHeader) + "release " + DecimalOf(s.release) + "\nexpires " + DecimalOf(s.expires) +
           "\ncatalogue " + s.catalogueSha256 + "\n";
}

Text SignedCatalogueStatementText(const CatalogueStatement& statement, const Bytes& signature) {
    return CatalogueStatementBody(statement) + SignatureLine(signature);
}

bool ParseCatalogueStatement(const Bytes& text, CatalogueStatement& out, Bytes& signedPart, Bytes& signature) {
    CatalogueStatement s;
    size_t at = 0;
    if (!TakeHeader(text, kCatalogueHeader, at) || !TakeField(text, at, "release", 0, &s.release) ||
        !TakeField(text, at, "expires", 0, &s.expires)) {
        return false;
    }
    const size_t sha = at + 10;  // after "catalogue "
    if (!TakeField(text, at, "catalogue", 64, nullptr)) return false;
    if (!TakeSignature(text, at, signedPart, signature)) return false;
    s.catalogueSha256 = text.substr(sha, 64);
    out = s;
    return true;
}

Freshness FreshnessAt(uint64_t expires, uint64_t now) {
    if (now >= expires) return Freshness::Expired;
    if (expires - now > kMaxVouchedAheadSeconds) return Freshness::TooFarAhead;
    return Freshness::Current;
}

ReleaseStep StepOverFloor(uint64_t release, uint64_t floor) {
    if (release > kMaxRelease) return ReleaseStep::PastTheCap;
    if (floor != 0 && release > floor && release - floor > kMaxReleaseJump) return ReleaseStep::TooFarAboveTheFloor;
    return ReleaseStep::Believable;
}

Text ReleaseStepProblem(ReleaseStep step, uint64_t release, uint64_t floor) {
    switch (step) {
    case ReleaseStep::PastTheCap: return "release " + DecimalOf(release) + " is past the cap " + DecimalOf(kMaxRelease);
    case ReleaseStep::TooFarAboveTheFloor:
        return "release " + DecimalOf(release) + " is more than " + DecimalOf(kMaxReleaseJump) + " above " +
               DecimalOf(floor);
    case ReleaseStep::Believable: break;
    }
    return Text();
}
