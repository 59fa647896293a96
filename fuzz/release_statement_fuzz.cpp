// The release and catalogue statement parsers on arbitrary bytes: they never
// read out of bounds, and whatever they accept is the one way to write that
// statement (written again, it gives the very same bytes, and the signed
// part is the text before its signature line).
#include <cstdint>
#include <cstdlib>

#include "catalogue/catalogue_statement.h"
#include "update/release_statement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes input(reinterpret_cast<const char*>(data), size);
    CatalogueStatement catalogue;
    Bytes signedPart, signature;
    if (ParseCatalogueStatement(input, catalogue, signedPart, signature)) {
        if (SignedCatalogueStatementText(catalogue, signature) != input) std::abort();
        if (CatalogueStatementBody(catalogue) != signedPart || catalogue.release == 0 || catalogue.expires == 0) {
            std::abort();
        }
    }
    ReleaseStatement statement;
    if (!ParseSignedStatement(input, statement, signedPart, signature)) return 0;
    if (SignedStatementText(statement, signature) != input) std::abort();
    if (StatementBody(statement) != signedPart || input.compare(0, signedPart.size(), signedPart) != 0) std::abort();
    if (signature.size() != 64 || statement.release == 0 || statement.expires == 0 || statement.size == 0) {
        std::abort();
    }
    return 0;
}
