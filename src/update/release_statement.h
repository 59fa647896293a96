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
// Format: the signed statements' lines (util/signed_statement.h), in
// exactly this order and form:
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
// size line included.
// The first form ("DAdude release 1", without an expiry) is no longer read:
// it would vouch for ever.
#pragma once

#include <cstdint>

#include "util/signed_statement.h"
#include "util/text.h"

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
