// The vendor's signature over the product catalogue, "/listAllsign.html",
// in the signed statements' lines (util/signed_statement.h): the exact bytes
// of listAll.html (whose lines carry each product's SHA-256 as their third
// field) are bound through their SHA-256, with a release number that grows
// with every signing, so that an old signed catalogue (naming old products,
// or fewer) cannot be served again. The publishing tool writes it and the
// program reads it with the same code below.
//
//   DAdude catalogue 3
//   release <1..18446744073709551615>
//   expires <1..: UTC seconds since 1970-01-01; vouches while now < expires>
//   catalogue <64 hex: SHA-256 of listAll.html>
//   signature <128 hex>
//
// The earlier forms of this file ("DAdude catalogue 1", without a release,
// and "DAdude catalogue 2", without an expiry) are no longer read: they
// could be replayed for ever.
#pragma once

#include <cstdint>

#include "util/signed_statement.h"
#include "util/text.h"

struct CatalogueStatement {
    uint64_t release = 0;
    uint64_t expires = 0;  // UTC seconds since 1970-01-01
    Text catalogueSha256;  // 64 lower-case hex digits
};
// The signed part: every line before the signature.
Text CatalogueStatementBody(const CatalogueStatement& statement);
// The whole file: the body and the signature line for the 64 bytes r || s.
Text SignedCatalogueStatementText(const CatalogueStatement& statement, const Bytes& signature);
// Reads a statement file. False, with out untouched, for anything that is
// not exactly the format above. On success signedPart holds the bytes the
// signature covers and signature its 64 bytes.
bool ParseCatalogueStatement(const Bytes& text, CatalogueStatement& out, Bytes& signedPart, Bytes& signature);
