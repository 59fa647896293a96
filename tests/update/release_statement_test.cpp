/*
 * Checks the signed release statement's text form. SignedStatementText writes StatementBody
 * followed by a signature line, and ParseSignedStatement reads back each field, the signed part
 * and the signature bytes. One test round-trips a sample, 64-bit maxima included; the other
 * changes a good text one detail at a time and expects a refusal that leaves every output
 * untouched.
 */
#include <gtest/gtest.h>

#include "update/release_statement.h"
#include "util/md5.h"

namespace {

// Each field holds a value the parser accepts: nonzero release and size, a 32-digit version, and
// list and build fields of 64 hex digits made by joining two 32-digit digests.
ReleaseStatement Sample() {
    ReleaseStatement s;
    s.release = 42;
    s.expires = 1767225600;
    s.versionText = Md5Hex("build");
    s.listSha256 = Md5Hex("list") + Md5Hex("list2");
    s.buildSha256 = Md5Hex("build") + Md5Hex("build2");
    s.size = 400000;
    return s;
}

// 64 bytes, the i-th being i*7+3 cut to a char; the first is 3, written "03" in hex, which the
// refusal cases rewrite to get an upper-case digit or a NUL into the signature.
Bytes Signature() {
    Bytes sig;
    for (int i = 0; i < 64; ++i) sig += static_cast<char>(i * 7 + 3);
    return sig;
}

TEST(ReleaseStatement, RoundTrip) {
    const ReleaseStatement s = Sample();
    const Text text = SignedStatementText(s, Signature());
    // The signed text must begin with the exact body, because the body is what
    // ParseSignedStatement returns as the signed part.
    EXPECT_EQ(text.substr(0, StatementBody(s).size()), StatementBody(s));
    EXPECT_EQ(StatementBody(s), "DAdude release 2\nrelease 42\nexpires 1767225600\nversion " + s.versionText + "\nlist " + s.listSha256 +
                                    "\nbuild " + s.buildSha256 + "\nsize 400000\n");

    ReleaseStatement back;
    Bytes signedPart, signature;
    ASSERT_TRUE(ParseSignedStatement(text, back, signedPart, signature));
    EXPECT_EQ(back.release, s.release);
    EXPECT_EQ(back.expires, s.expires);
    EXPECT_EQ(back.versionText, s.versionText);
    EXPECT_EQ(back.listSha256, s.listSha256);
    EXPECT_EQ(back.buildSha256, s.buildSha256);
    EXPECT_EQ(back.size, s.size);
    EXPECT_EQ(signedPart, StatementBody(s));
    EXPECT_EQ(signature, Signature());

    // The largest numbers survive too.
    ReleaseStatement big = s;
    // Both 64-bit maxima must parse without overflow; size 1 is used because size 0 is refused.
    big.release = UINT64_MAX;
    big.expires = UINT64_MAX;
    big.size = 1;
    ASSERT_TRUE(ParseSignedStatement(SignedStatementText(big, Signature()), back, signedPart, signature));
    EXPECT_EQ(back.release, UINT64_MAX);
    EXPECT_EQ(back.expires, UINT64_MAX);
    EXPECT_EQ(back.size, 1u);
}

// There is one way to write a statement; every other text is refused and
// leaves the outputs alone.
TEST(ReleaseStatement, RefusesEveryOtherForm) {
    const Text good = SignedStatementText(Sample(), Signature());
    // Rewrites the first occurrence of from in a copy of the good text and leaves every other byte
    // as written.
    const auto replaced = [&good](const Text& from, const Text& to) {
        Text t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // In the expiry-less case, once the header reads format 1, the 19 bytes cut after "release
    // 42\n" are exactly "expires 1767225600\n" (8 + 10 + 1). "signature short" drops the final LF
    // and the last two hex digits, then puts the LF back, leaving a signature one byte short.
    const std::pair<const char*, Text> cases[] = {
        {"empty", ""},
        {"header only", "DAdude release 2\n"},
        {"another format number", replaced("DAdude release 2\n", "DAdude release 3\n")},
        // The first form vouched for ever: a client reading it could be kept
        // on an old build by a server that serves the old files.
        {"the form without an expiry", replaced("DAdude release 2\n", "DAdude release 1\n")
                                           .replace(Text("DAdude release 1\nrelease 42\n").size(), 19, "")},
        {"no expires line", replaced("expires 1767225600\n", "")},
        {"expires 0", replaced("expires 1767225600", "expires 0")},
        {"expires with a leading zero", replaced("expires 1767225600", "expires 01767225600")},
        {"expires past 64 bits", replaced("expires 1767225600", "expires 18446744073709551616")},
        {"expires before release", replaced("release 42\nexpires 1767225600", "expires 1767225600\nrelease 42")},
        {"CR LF line ends", replaced("\nrelease 42\n", "\r\nrelease 42\r\n")},
        {"byte-order mark", "\xEF\xBB\xBF" + good},
        {"trailing byte", good + "\n"},
        {"no final LF", good.substr(0, good.size() - 1)},
        {"release 0", replaced("release 42", "release 0")},
        {"release with a leading zero", replaced("release 42", "release 042")},
        {"release with a sign", replaced("release 42", "release +42")},
        {"release past 64 bits", replaced("release 42", "release 18446744073709551616")},
        {"two spaces", replaced("release 42", "release  42")},
        {"fields swapped", replaced("release 42\n", "") + "release 42\n"},
        {"version upper-case", replaced("version " + Sample().versionText, "version " + Text(32, 'A'))},
        {"version too short", replaced("version " + Sample().versionText, "version " + Text(31, 'a'))},
        {"list too long", replaced("list " + Sample().listSha256, "list " + Text(65, 'a'))},
        {"build not hex", replaced("build " + Sample().buildSha256, "build " + Text(64, 'g'))},
        {"size empty", replaced("size 400000", "size ")},
        {"size 0", replaced("size 400000", "size 0")},
        {"signature short", good.substr(0, good.size() - 3) + "\n"},
        {"signature upper-case", replaced("signature 03", "signature 0D")},
        {"signature with a NUL", replaced("signature 03", Text("signature 0\0", 11))},
        {"second signature line", good + "signature " + HexOf(Signature()) + "\n"},
        {"past the size cap", good + Text(kMaxStatementBytes, 'x')},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // Each case must differ from the good text, or its expected refusal would test nothing.
        ASSERT_NE(text, good);
        ReleaseStatement out;
        // Sentinels in every output show that a refused parse writes none of them, not even in
        // part.
        out.release = 5;
        Bytes signedPart = "untouched", signature = "untouched";
        EXPECT_FALSE(ParseSignedStatement(text, out, signedPart, signature));
        EXPECT_EQ(out.release, 5u);
        EXPECT_EQ(signedPart, "untouched");
        EXPECT_EQ(signature, "untouched");
    }
}

}  // namespace
