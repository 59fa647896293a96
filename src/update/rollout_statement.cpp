/*
 * Writes and reads the signed rollout statement, and picks the fleet slice a PC falls in. The
 * parse reads the same lines the body writes: the opening, the version, a percent line read by
 * TakePercent, then the signature. RolloutSliceInput gives the bytes the caller hashes,
 * RolloutSlice turns the hex digest into a slice, and SliceInRollout compares that slice with
 * percent times 100.
 */
#include "update/rollout_statement.h"

const char kRolloutStatementFile[] = "launcherrollout.html";
const char kStagedFolder[] = "staged";

namespace {

const char kHeader[] = "DAdude rollout 1\n";

// "percent <0..100>\n" at at: one way to write each number, so "0" alone
// but no leading zero otherwise.
bool TakePercent(const Bytes& text, size_t& at, unsigned& percent) {
    static const char kName[] = "percent ";
    if (text.compare(at, sizeof kName - 1, kName) != 0) return false;
    size_t i = at + sizeof kName - 1;
    const size_t start = i;
    unsigned value = 0;
    for (; i < text.size() && text[i] != '\n'; ++i) {
        const char c = text[i];
        // A fourth digit fails (i - start >= 3), and so does any digit after a leading zero: "05"
        // fails at the 5 because value is still 0 after one digit.
        if (c < '0' || c > '9' || i - start >= 3 || (i > start && value == 0)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Fails when no LF ends the line or no digit came; 101 to 999 get through the loop and are
    // refused here.
    if (i == text.size() || i == start || value > 100) return false;
    percent = value;
    at = i + 1;
    return true;
}

}  // namespace

Text RolloutStatementBody(const RolloutStatement& s) {
    return Text(kHeader) + "release " + StatementDecimal(s.release) + "\nexpires " + StatementDecimal(s.expires) +
           "\nversion " + s.versionText + "\npercent " + StatementDecimal(s.percent) + "\n";
}

Text SignedRolloutStatementText(const RolloutStatement& statement, const Bytes& signature) {
    return RolloutStatementBody(statement) + StatementSignatureLine(signature);
}

bool ParseRolloutStatement(const Bytes& text, RolloutStatement& out, Bytes& signedPart, Bytes& signature) {
    RolloutStatement s;
    size_t at = 0;
    if (!TakeStatementOpening(text, kHeader, at, s.release, s.expires)) return false;
    const size_t version = at + 8;  // after "version "
    if (!TakeStatementField(text, at, "version", 32, nullptr) || !TakePercent(text, at, s.percent)) return false;
    if (!TakeStatementSignature(text, at, signedPart, signature)) return false;
    s.versionText = text.substr(version, 32);
    out = s;
    return true;
}

Bytes RolloutSliceInput(uint64_t machineNumber, uint64_t release) {
    Bytes input(16, '\0');
    for (int i = 0; i < 8; ++i) {
        input[static_cast<size_t>(i)] = static_cast<char>((machineNumber >> (8 * i)) & 0xff);
        input[static_cast<size_t>(8 + i)] = static_cast<char>((release >> (8 * i)) & 0xff);
    }
    return input;
}

unsigned RolloutSlice(const Text& sha256Hex) {
    if (sha256Hex.size() != 64) return kRolloutSlices;
    uint64_t first = 0;
    for (size_t i = 0; i < 64; ++i) {
        const char c = sha256Hex[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return kRolloutSlices;
        }
        // Only the first 16 hex digits, the digest's first 8 bytes, go into the number, most
        // significant first; the other digits are only checked to be lower-case hex.
        if (i < 16) first = first << 4 | digit;
    }
    return static_cast<unsigned>(first % kRolloutSlices);
}

// Percent 0 admits no slice, 100 admits all 10,000, and 37 admits slices 0 to 3699.
bool SliceInRollout(unsigned slice, unsigned percent) { return percent <= 100 && slice < percent * 100; }
