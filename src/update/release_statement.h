// The vendor's signed release statement, "/launchersign.html".
//
// A build made with a vendor key installs an update only when this small
// statement, signed with the vendor's private key, vouches for it, and
// believes that it is current only while an unexpired statement names it.
// It binds the version file, the exact bytes of the update list (through
// their SHA-256), the SHA-256 and size of the joined build, the release
// number compiled into that build (it grows with every publication, so that
// an old signed build cannot be served again as a downgrade), and a time
// after which it vouches for nothing (so that a server cannot keep a client
// on an old build for ever by serving old files). The publishing tool writes
// it and the program reads it with the same code below.
//
// Format: ASCII lines, each ended by one LF, in exactly this order and form
// (lower-case hex, decimal numbers without sign or leading zeros):
//
//   DAdude release 2
//   release <1..18446744073709551615>
//   expires <1..: UTC seconds since 1970-01-01; vouches while now < expires>
//   version <32 hex: the version file's MD5 text>
//   list <64 hex: SHA-256 of the update list's bytes>
//   build <64 hex: SHA-256 of the joined build>
//   size <1..: bytes of the joined build>
//   signature <128 hex: ECDSA P-256 over SHA-256, r then s, 32 bytes each>
//
// The signature covers every byte before "signature", the LF ending the
// size line included. There is exactly one way to write a given statement:
// a parser that accepts anything else would let two texts pass for one.
// The first form ("DAdude release 1", without an expiry) is no longer read:
// it would vouch for ever.
#pragma once

#include <cstdint>

#include "util/text.h"

// Far above the ~400 bytes of a statement; a longer body is refused unread.
constexpr size_t kMaxStatementBytes = 1024;

struct ReleaseStatement {
    uint64_t release = 0;
    uint64_t expires = 0;  // UTC seconds since 1970-01-01
    Text versionText;  // 32 lower-case hex digits
    Text listSha256;   // 64 lower-case hex digits
    Text buildSha256;  // 64 lower-case hex digits
    uint64_t size = 0;
};

// The signed part of the statement: every line before the signature.
Text StatementBody(const ReleaseStatement& statement);

// The whole file: the body followed by the signature line. signature is the
// 64 bytes r || s.
Text SignedStatementText(const ReleaseStatement& statement, const Bytes& signature);

// Reads a statement file. False, with out untouched, for anything that is
// not exactly the format above. On success signedPart holds the bytes the
// signature covers and signature its 64 bytes.
bool ParseSignedStatement(const Bytes& text, ReleaseStatement& out, Bytes& signedPart, Bytes& signature);

// The vendor's signature over the product catalogue, "/listAllsign.html",
// in the same form: the exact bytes of listAll.html (whose lines carry each
// product's SHA-256 as their third field) are bound through their SHA-256,
// with a release number that grows with every signing, so that an old signed
// catalogue (naming old products, or fewer) cannot be served again.
//
//   DAdude catalogue 3
//   release <1..18446744073709551615>
//   expires <1..: UTC seconds, as above>
//   catalogue <64 hex: SHA-256 of listAll.html>
//   signature <128 hex>
//
// The earlier forms of this file ("DAdude catalogue 1", without a release,
// and "DAdude catalogue 2", without an expiry) are no longer read: they
// could be replayed for ever.
struct CatalogueStatement {
    uint64_t release = 0;
    uint64_t expires = 0;  // UTC seconds since 1970-01-01
    Text catalogueSha256;  // 64 lower-case hex digits
};
Text CatalogueStatementBody(const CatalogueStatement& statement);
Text SignedCatalogueStatementText(const CatalogueStatement& statement, const Bytes& signature);
bool ParseCatalogueStatement(const Bytes& text, CatalogueStatement& out, Bytes& signedPart, Bytes& signature);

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
