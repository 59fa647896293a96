// What the vendor's signed statements (the update's release statement and
// the catalogue's statement) share: their line format, how long one may
// vouch, and the rules for release numbers over the floor kept against
// older releases.
//
// A statement is ASCII lines, each ended by one LF: a header line naming its
// kind and form, then fields "<name> <value>" in a fixed order, each value
// either a decimal number (no sign, no leading zero, greater than 0) or a
// fixed number of lower-case hex digits, and last the signature line
// "signature <128 hex>" (ECDSA P-256 over SHA-256, r then s, 32 bytes each),
// which covers every byte before it. There is exactly one way to write a
// given statement: a parser that accepted anything else would let two texts
// pass for one.
#pragma once

#include <cstdint>

#include "util/text.h"

// Far above the ~400 bytes of a statement; a longer body is refused unread.
constexpr size_t kMaxStatementBytes = 1024;

// The pieces the statements' readers and writers are made of. Each Take
// works on the bytes in place and moves at past what it took; false for
// anything but exactly that form.
// The opening that every statement shares: the header line (header
// includes its LF) at the start of text, then "release <n>" and
// "expires <n>"; at is then where the next field starts. False for a text
// longer than kMaxStatementBytes, of another kind, or without those fields.
bool TakeStatementOpening(const Bytes& text, const char* header, size_t& at, uint64_t& release, uint64_t& expires);
// A field "<name> <value>\n" at at: with number, a decimal number (stored
// there); without, exactly hexDigits lower-case hex digits.
bool TakeStatementField(const Bytes& text, size_t& at, const char* name, size_t hexDigits, uint64_t* number);
// The signature line that must follow the body (ending at bodyEnd) and end
// the text. Only when it does are signedPart and signature (64 bytes) filled.
bool TakeStatementSignature(const Bytes& text, size_t bodyEnd, Bytes& signedPart, Bytes& signature);
// A number as a statement writes it, and the signature line for the 64
// bytes r || s.
Text StatementDecimal(uint64_t value);
Text StatementSignatureLine(const Bytes& signature);

// How long a statement may vouch. The publishing tool signs for at most
// kMaxSignedLifetimeSeconds; the program takes no statement whose expiry
// lies further ahead than kMaxVouchedAheadSeconds of its own clock (a
// statement that vouched for decades would undo the expiry; the margin over
// the tool's limit leaves room for a client clock that runs late).
constexpr uint64_t kSecondsPerDay = 24 * 60 * 60;
constexpr uint64_t kMaxSignedLifetimeSeconds = 366 * kSecondsPerDay;
constexpr uint64_t kMaxVouchedAheadSeconds = 2 * kMaxSignedLifetimeSeconds;

// Whether a statement that expires at expires vouches at now (both UTC
// seconds): Current while now < expires and expires is at most
// kMaxVouchedAheadSeconds ahead.
enum class Freshness { Current, Expired, TooFarAhead };
Freshness FreshnessAt(uint64_t expires, uint64_t now);

// Release numbers: at most kMaxRelease (2^53, which every tool that may
// read a release number, a double-based one included, holds exactly), and
// at most kMaxReleaseJump above the highest release kept. The publishing
// tool signs nothing else, and the program takes nothing else: a number
// past either could only come from a mistake or a stolen key, and once
// taken it would raise the floor for good, above every release the vendor
// will ever sign.
constexpr uint64_t kMaxRelease = uint64_t(1) << 53;
constexpr uint64_t kMaxReleaseJump = 1000;

// Whether release may follow floor, the highest release kept (0 when none
// is kept: then only the cap counts). A release below the floor is the
// caller's to judge (a replay, or the same build again).
enum class ReleaseStep { Believable, PastTheCap, TooFarAboveTheFloor };
ReleaseStep StepOverFloor(uint64_t release, uint64_t floor);

// The log's or the tool's words for a step that is not Believable: "release
// N is past the cap 9007199254740992" or "release N is more than 1000 above
// M".
Text ReleaseStepProblem(ReleaseStep step, uint64_t release, uint64_t floor);

// The records of the highest release accepted on this machine (writable by
// administrators only) and by this user (0 when there is none), of the
// update or of the catalogue.
struct ReleaseRecords {
    uint64_t machine = 0;
    uint64_t user = 0;
};
// The highest of the three; the user's record only raises it, and counts
// not at all past kMaxRelease, where no release can follow it.
uint64_t ReleaseFloor(uint64_t buildRelease, const ReleaseRecords& records);
