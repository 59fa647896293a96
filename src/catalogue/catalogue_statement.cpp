/*
 * Builds the signed catalogue statement and reads it back: the body is the header, release, expiry
 * and catalogue digest lines, the whole file adds the signature line, and parsing takes the same
 * lines in order with one shared cursor.
 */
#include "catalogue/catalogue_statement.h"

namespace {

const char kCatalogueHeader[] = "DAdude catalogue 3\n";

}  // namespace

Text CatalogueStatementBody(const CatalogueStatement& s) {
    return Text(kCatalogueHeader) + "release " + StatementDecimal(s.release) + "\nexpires " +
           StatementDecimal(s.expires) + "\ncatalogue " + s.catalogueSha256 + "\n";
}

Text SignedCatalogueStatementText(const CatalogueStatement& statement, const Bytes& signature) {
    return CatalogueStatementBody(statement) + StatementSignatureLine(signature);
}

bool ParseCatalogueStatement(const Bytes& text, CatalogueStatement& out, Bytes& signedPart, Bytes& signature) {
    CatalogueStatement s;
    size_t at = 0;
    if (!TakeStatementOpening(text, kCatalogueHeader, at, s.release, s.expires)) return false;
    // The cursor stands at the start of the catalogue line, so the 64 digest digits begin ten
    // bytes on.
    const size_t sha = at + 10;  // after "catalogue "
    if (!TakeStatementField(text, at, "catalogue", 64, nullptr)) return false;
    if (!TakeStatementSignature(text, at, signedPart, signature)) return false;
    s.catalogueSha256 = text.substr(sha, 64);
    // Filled into a local first, so out changes only once every line has passed.
    out = s;
    return true;
}
