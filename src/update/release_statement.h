// The vendor's signed release statement, "/launchersign.html".
//
// A build made with a vendor key installs an update only when this small
// statement, signed with the vendor's private key, vouches for it. It binds
// the version file, the exact bytes of the update list (through their
// SHA-256), the SHA-256 and size of the joined build, and a release number
// that grows with every publication, so that an old signed build cannot be
// served again as a downgrade. The publishing tool writes it and the program
// reads it with the same code below.
//
// Format: ASCII lines, each ended by one LF, in exactly this order and form
// (lower-case hex, decimal numbers without sign or leading zeros):
//
//   DAdude release 1
//   release <1..18446744073709551615>
//   version <32 hex: the version file's MD5 text>
//   list <64 hex: SHA-256 of the update list's bytes>
//   build <64 hex: SHA-256 of the joined build>
//   size <1..: bytes of the joined build>
//   signature <128 hex: ECDSA P-256 over SHA-256, r then s, 32 bytes each>
//
// The signature covers every byte before "signature", the LF ending the
// size line included. There is exactly one way to write a given statement:
// a parser that accepts anything else would let two texts pass for one.
#pragma once

#include <cstdint>

#include "util/text.h"

// Far above the ~400 bytes of a statement; a longer body is refused unread.
constexpr size_t kMaxStatementBytes = 1024;

struct ReleaseStatement {
    uint64_t release = 0;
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
//   DAdude catalogue 2
//   release <1..18446744073709551615>
//   catalogue <64 hex: SHA-256 of listAll.html>
//   signature <128 hex>
//
// The first form of this file ("DAdude catalogue 1", without a release) is
// no longer read: it could be replayed for ever.
struct CatalogueStatement {
    uint64_t release = 0;
    Text catalogueSha256;  // 64 lower-case hex digits
};
Text CatalogueStatementBody(const CatalogueStatement& statement);
Text SignedCatalogueStatementText(const CatalogueStatement& statement, const Bytes& signature);
bool ParseCatalogueStatement(const Bytes& text, CatalogueStatement& out, Bytes& signedPart, Bytes& signature);
