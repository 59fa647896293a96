// The vendor's signed rollout statement, "launcherrollout.html" beside the
// version file, and which PCs a staged build reaches.
//
// A build may be published as staged: its version file, list, pieces and
// release statement go under "staged/" beside the current ones, which stay
// as they are (so builds that know nothing of rollouts stay on the current
// release). The rollout statement names the staged build (its version text
// and release number) and how much of the fleet takes it. A PC takes the
// staged build when its slice (below) is under percent x 100, or when it
// already runs that build. Halting sets the percent to 0: PCs that took it
// keep it, no other PC takes it. At 100 % the tool moves the build to the
// current paths and removes this statement and "staged/".
//
// Format: the signed statements' lines (util/signed_statement.h), in
// exactly this order and form:
//
//   DAdude rollout 1
//   release <1..: the staged build's release number>
//   expires <1..: UTC seconds since 1970-01-01; vouches while now < expires>
//   version <32 hex: the staged version file's MD5 text>
//   percent <0..100, no leading zero>
//   signature <128 hex: ECDSA P-256 over SHA-256, r then s, 32 bytes each>
//
// The signature covers every byte before "signature".
#pragma once

#include <cstdint>

#include "util/signed_statement.h"
#include "util/text.h"

extern const char kRolloutStatementFile[];  // "launcherrollout.html"
extern const char kStagedFolder[];          // "staged"

struct RolloutStatement {
    uint64_t release = 0;
    uint64_t expires = 0;  // UTC seconds since 1970-01-01
    Text versionText;      // 32 lower-case hex digits
    unsigned percent = 0;  // 0 to 100
};

// The signed part: every line before the signature.
Text RolloutStatementBody(const RolloutStatement& statement);
// The whole file: the body followed by the signature line (64 bytes r || s).
Text SignedRolloutStatementText(const RolloutStatement& statement, const Bytes& signature);
// Reads a statement file. False, with out untouched, for anything that is
// not exactly the format above (a percent above 100 included). On success
// signedPart holds the bytes the signature covers and signature its 64
// bytes.
bool ParseRolloutStatement(const Bytes& text, RolloutStatement& out, Bytes& signedPart, Bytes& signature);

// A PC's slice of a release: a number below 10,000 that is the same for the
// same machine number and release, and spread evenly over the fleet, so
// that each release reaches a different first slice. It is the SHA-256 of
// the 16 bytes RolloutSliceInput gives (the machine number, then the
// release, each as 8 bytes, least significant first), whose first 8 bytes,
// read as a number with the most significant byte first, are taken modulo
// 10,000. The caller hashes (the program has the system's SHA-256, the
// tools OpenSSL's) and RolloutSlice reads the 64 hex digits of the digest.
constexpr unsigned kRolloutSlices = 10000;
Bytes RolloutSliceInput(uint64_t machineNumber, uint64_t release);
// kRolloutSlices (never in any rollout) for anything but 64 hex digits.
unsigned RolloutSlice(const Text& sha256Hex);
// Whether slice is in a rollout at percent: slice < percent x 100.
bool SliceInRollout(unsigned slice, unsigned percent);
