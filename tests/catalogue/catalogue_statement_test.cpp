/*
 * Writes a catalogue statement and parses it back field by field. It then feeds the parser other
 * and malformed texts, each of which must be refused without altering the output statement, and
 * ends with the largest possible release.
 */
#include <gtest/gtest.h>

#include "catalogue/catalogue_statement.h"
#include "util/md5.h"

namespace {

Bytes Signature() {
    Bytes sig;
    // A fixed 64-byte value, so the expected text can be built from it.
    for (int i = 0; i < 64; ++i) sig += static_cast<char>(i * 7 + 3);
    return sig;
}

TEST(CatalogueStatement, RoundTripAndEveryOtherFormRefused) {
    CatalogueStatement statement;
    statement.release = 42;
    statement.expires = 1767225600;
    // Two 32-character MD5 hex strings make a 64-character digest; the short-digest case below
    // uses one character fewer.
    statement.catalogueSha256 = Md5Hex("catalogue") + Md5Hex("catalogue2");
    const Text sha = statement.catalogueSha256;
    const Text good = SignedCatalogueStatementText(statement, Signature());
    EXPECT_EQ(good, "DAdude catalogue 3\nrelease 42\nexpires 1767225600\ncatalogue " + sha + "\nsignature " + HexOf(Signature()) + "\n");
    CatalogueStatement back;
    Bytes signedPart, signature;
    ASSERT_TRUE(ParseCatalogueStatement(good, back, signedPart, signature));
    EXPECT_EQ(back.release, 42u);
    EXPECT_EQ(back.expires, 1767225600u);
    EXPECT_EQ(back.catalogueSha256, sha);
    // signedPart must equal the body that CatalogueStatementBody writes for the same statement.
    EXPECT_EQ(signedPart, CatalogueStatementBody(statement));
    EXPECT_EQ(signature, Signature());

    const Text sig = "\nsignature " + HexOf(Signature()) + "\n";
    // good.substr(18) drops exactly "DAdude catalogue 3" (18 bytes), so the "another header" case
    // differs from a valid statement only in its version digit.
    const std::pair<const char*, Text> cases[] = {
        {"a release statement", "DAdude release 2\nrelease 42\nexpires 1767225600\nversion " + Text(32, 'a') +
                                    "\nlist " + sha + "\nbuild " + sha + "\nsize 400000" + sig},
        // The first form had no release: taking it would let an old signed
        // catalogue be served again for ever.
        {"the form without a release", "DAdude catalogue 1\ncatalogue " + sha + sig},
        // The second had no expiry: a server could serve it for ever.
        {"the form without an expiry", "DAdude catalogue 2\nrelease 42\ncatalogue " + sha + sig},
        {"another header", "DAdude catalogue 4" + good.substr(18)},
        {"release 0", "DAdude catalogue 3\nrelease 0\nexpires 9\ncatalogue " + sha + sig},
        {"leading zero", "DAdude catalogue 3\nrelease 042\nexpires 9\ncatalogue " + sha + sig},
        {"release past 64 bits", "DAdude catalogue 3\nrelease 18446744073709551616\nexpires 9\ncatalogue " + sha + sig},
        {"no release line", "DAdude catalogue 3\nexpires 9\ncatalogue " + sha + sig},
        {"no expires line", "DAdude catalogue 3\nrelease 42\ncatalogue " + sha + sig},
        {"expires 0", "DAdude catalogue 3\nrelease 42\nexpires 0\ncatalogue " + sha + sig},
        {"short digest", "DAdude catalogue 3\nrelease 42\nexpires 9\ncatalogue " + sha.substr(1) + sig},
        {"no signature", CatalogueStatementBody(statement)},
        {"trailing byte", good + " "},
    };
    for (const auto& [name, text] : cases) {
        CatalogueStatement out;
        // These preset values show that a refused parse leaves the output untouched.
        out.release = 7;
        out.catalogueSha256 = "untouched";
        EXPECT_FALSE(ParseCatalogueStatement(text, out, signedPart, signature)) << name;
        EXPECT_EQ(out.release, 7u) << name;
        EXPECT_EQ(out.catalogueSha256, "untouched") << name;
    }
    // 2^64 - 1 is accepted, while 2^64 in the cases above is refused, so the release limit is
    // exactly that of uint64_t.
    statement.release = UINT64_MAX;
    ASSERT_TRUE(ParseCatalogueStatement(SignedCatalogueStatementText(statement, Signature()), back, signedPart,
                                        signature));
    EXPECT_EQ(back.release, UINT64_MAX);
}

}  // namespace
