/*
 * Reads and writes the pieces of the vendor's statements in their one accepted spelling, and
 * judges their expiry and release numbers. The Take functions parse in place, each moving at past
 * what it took: TakeStatementOpening first, then the caller's own fields through
 * TakeStatementField, then TakeStatementSignature at the body's end. ReleaseFloor gives the floor
 * that StepOverFloor then measures a release against.
 */
#include "util/signed_statement.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// Builds the digits lowest first, then reverses them: 120 gives 0, 2, 1 and then "120"; the
// do-while makes 0 give "0".
Text StatementDecimal(uint64_t value) {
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

// The parser makes no copies until the end.
bool TakeStatementField(const Bytes& text, size_t& at, const char* name, size_t hexDigits, uint64_t* number) {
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
            // A leading zero is refused, so "0" and "07" both fail. The overflow test keeps
            // value*10+digit within 64 bits: with value 1844674407370955161, digit 5 gives
            // UINT64_MAX and digit 6 fails.
            if (c < '0' || c > '9' || (i == start && c == '0') || value > (UINT64_MAX - digit) / 10) return false;
            value = value * 10 + digit;
        } else if (!IsLowerHex(c)) {
            return false;
        }
    }
    // No LF before the end, an empty value, or a hex value of the wrong length all fail.
    if (i == text.size() || i == start || (!number && i - start != hexDigits)) return false;
    if (number) *number = value;
    at = i + 1;
    return true;
}

bool TakeStatementOpening(const Bytes& text, const char* header, size_t& at, uint64_t& release, uint64_t& expires) {
    const size_t length = std::strlen(header);
    if (text.size() > kMaxStatementBytes || text.compare(0, length, header) != 0) return false;
    at = length;
    return TakeStatementField(text, at, "release", 0, &release) && TakeStatementField(text, at, "expires", 0, &expires);
}

bool TakeStatementSignature(const Bytes& text, size_t bodyEnd, Bytes& signedPart, Bytes& signature) {
    size_t at = bodyEnd;
    if (!TakeStatementField(text, at, "signature", 128, nullptr) || at != text.size()) return false;
    signedPart = text.substr(0, bodyEnd);
    // Skips "signature " (10 bytes); the 128 digits make the 64 bytes of r and s.
    BytesOfHex(text.substr(bodyEnd + 10, 128), signature);
    return true;
}

Text StatementSignatureLine(const Bytes& signature) { return "signature " + HexOf(signature) + "\n"; }

Freshness FreshnessAt(uint64_t expires, uint64_t now) {
    // A statement is already expired at the very second of its expiry.
    if (now >= expires) return Freshness::Expired;
    if (expires - now > kMaxVouchedAheadSeconds) return Freshness::TooFarAhead;
    return Freshness::Current;
}

ReleaseStep StepOverFloor(uint64_t release, uint64_t floor) {
    if (release > kMaxRelease) return ReleaseStep::PastTheCap;
    // A release at or below the floor passes here. With floor 5000, release 6000 is believable and
    // 6001 is too far above.
    if (floor != 0 && release > floor && release - floor > kMaxReleaseJump) return ReleaseStep::TooFarAboveTheFloor;
    return ReleaseStep::Believable;
}

Text ReleaseStepProblem(ReleaseStep step, uint64_t release, uint64_t floor) {
    switch (step) {
    case ReleaseStep::PastTheCap:
        return "release " + StatementDecimal(release) + " is past the cap " + StatementDecimal(kMaxRelease);
    case ReleaseStep::TooFarAboveTheFloor:
        return "release " + StatementDecimal(release) + " is more than " + StatementDecimal(kMaxReleaseJump) +
               " above " + StatementDecimal(floor);
    case ReleaseStep::Believable: break;
    }
    return Text();
}

uint64_t ReleaseFloor(uint64_t buildRelease, const ReleaseRecords& records) {
    // Only the user's record is capped; the machine's counts as it stands.
    const uint64_t user = records.user <= kMaxRelease ? records.user : 0;
    return std::max({buildRelease, records.machine, user});
}
