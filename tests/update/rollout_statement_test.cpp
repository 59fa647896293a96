/*
 * Checks the rollout statement, a signed text naming a release, expiry, version and percent, and
 * the slice arithmetic that decides whether a machine takes part. Texts round-trip for percents
 * from 0 to 100 and every other form is refused; RolloutSliceInput packs machine number and
 * release into 16 bytes, RolloutSlice turns a hex digest into a slice, and SliceInRollout compares
 * that slice with the percent.
 */
#include <gtest/gtest.h>

#include "update/rollout_statement.h"

namespace {

// 32 lower-case hex digits, the only version form the parser takes.
const char kVersion[] = "0123456789abcdef0123456789abcdef";

// A 64-byte signature, the i-th byte i*5+1; its content is never checked, only carried through.
Bytes Signature() {
    Bytes sig;
    for (int i = 0; i < 64; ++i) sig += static_cast<char>(i * 5 + 1);
    return sig;
}

// Appends the same signature line the release statement uses, so a case can sign a malformed body
// and be refused for the body alone.
Text Signed(const Text& body) { return body + StatementSignatureLine(Signature()); }

}  // namespace

TEST(RolloutStatement, RoundTripForEveryPercentFromHaltToWhole) {
    for (unsigned percent : {0u, 1u, 5u, 25u, 99u, 100u}) {
        RolloutStatement s;
        s.release = 12;
        s.expires = 1767225600;
        s.versionText = kVersion;
        s.percent = percent;
        const Text text = SignedRolloutStatementText(s, Signature());
        EXPECT_EQ(RolloutStatementBody(s), "DAdude rollout 1\nrelease 12\nexpires 1767225600\nversion " + Text(kVersion) +
                                               "\npercent " + std::to_string(percent) + "\n");
        RolloutStatement back;
        Bytes signedPart, signature;
        ASSERT_TRUE(ParseRolloutStatement(text, back, signedPart, signature)) << percent;
        EXPECT_EQ(back.release, 12u);
        EXPECT_EQ(back.expires, 1767225600u);
        EXPECT_EQ(back.versionText, kVersion);
        EXPECT_EQ(back.percent, percent);
        EXPECT_EQ(signedPart, RolloutStatementBody(s));
        EXPECT_EQ(signature, Signature());
    }
}

TEST(RolloutStatement, EveryOtherFormIsRefused) {
    // "DAdude rollout 1" is 16 bytes, so head.substr(16) starts at "\nrelease" and lets a case
    // swap in the release statement's header.
    const Text head = "DAdude rollout 1\nrelease 12\nexpires 1767225600\nversion " + Text(kVersion) + "\n";
    const struct {
        const char* why;
        Text text;
    } cases[] = {
        {"percent above 100", Signed(head + "percent 101\n")},
        {"percent of four digits", Signed(head + "percent 1000\n")},
        {"a leading zero", Signed(head + "percent 05\n")},
        {"zero written twice", Signed(head + "percent 00\n")},
        {"a sign", Signed(head + "percent +5\n")},
        {"no percent", Signed(head)},
        {"an empty percent", Signed(head + "percent \n")},
        {"a space after the number", Signed(head + "percent 5 \n")},
        {"CR LF", Signed(head + "percent 5\r\n")},
        {"no signature", head + "percent 5\n"},
        {"the release statement's header", Signed("DAdude release 2" + head.substr(16) + "percent 5\n")},
        {"an upper-case version",
         Signed("DAdude rollout 1\nrelease 12\nexpires 1767225600\nversion 0123456789ABCDEF0123456789abcdef\npercent 5\n")},
        {"release 0", Signed("DAdude rollout 1\nrelease 0\nexpires 1767225600\nversion " + Text(kVersion) + "\npercent 5\n")},
        {"bytes after the signature", Signed(head + "percent 5\n") + "\n"},
    };
    // release is preset to 99 to show that a refused text leaves the output alone.
    for (const auto& c : cases) {
        RolloutStatement out;
        out.release = 99;
        Bytes signedPart, signature;
        EXPECT_FALSE(ParseRolloutStatement(c.text, out, signedPart, signature)) << c.why;
        EXPECT_EQ(out.release, 99u) << c.why;
    }
}

// The slice is written out here from the digest of the 16 bytes, as any
// tool that predicts a rollout computes it (Python: sha256 of
// machine.to_bytes(8, "little") + release.to_bytes(8, "little"), the first
// 8 bytes big-endian, modulo 10,000).
TEST(RolloutSlice, FromTheDigestOfMachineNumberAndRelease) {
    // Machine number then release, each as 8 little-endian bytes: release 7 becomes 07 and seven
    // zeros, and 2^53 (0x0020000000000000) puts 0x20 in its seventh byte.
    EXPECT_EQ(RolloutSliceInput(0x0123456789abcdefull, 7), Bytes("\xef\xcd\xab\x89\x67\x45\x23\x01\x07\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(RolloutSliceInput(~0ull, uint64_t(1) << 53), Bytes("\xff\xff\xff\xff\xff\xff\xff\xff\0\0\0\0\0\0\x20\0", 16));
    // The slice is the first 16 hex digits read as a number modulo 10,000: all zeros give 0, and
    // all f's give 2^64-1 mod 10,000 = 1615. Upper-case, shortened or empty digests yield
    // kRolloutSlices, a slice that is out even at 100 percent.
    const struct {
        const char* digest;
        unsigned slice;
    } cases[] = {
        {"503b12b8c98532b32356a59ed8e2afb19c49b64c76fa0e52b3e08bdbefcb4cdd", 5699},  // 0x0123456789abcdef, 7
        {"814dd7b9784d57c15b9c2972e9b4fd6cf7e164f8162a934bdb2452a413dab1f7", 513},   // 1, 1
        {"be7016c6e9cbf0b3ac2d90875aac200b1440ff046a0b4528f53ec808be2053c3", 3747},  // ~0, 2^53
        {"0000000000000000ffffffffffffffffffffffffffffffffffffffffffffffff", 0},
        {"ffffffffffffffff000000000000000000000000000000000000000000000000", 1615},  // 2^64-1 mod 10,000
        {"503B12B8C98532B32356A59ED8E2AFB19C49B64C76FA0E52B3E08BDBEFCB4CDD", kRolloutSlices},
        {"503b12b8c98532b3", kRolloutSlices},
        {"", kRolloutSlices},
    };
    for (const auto& c : cases) EXPECT_EQ(RolloutSlice(c.digest), c.slice) << c.digest;
}

TEST(RolloutSlice, InTheRolloutBelowPercentTimesAHundred) {
    // A slice is in when it is below percent times 100: at 25, 2499 is in and 2500 out; 9999 is in
    // only at 100; percent 0 admits no slice, and percent 101 refuses even slice 0.
    const struct {
        unsigned slice, percent;
        bool in;
    } cases[] = {
        {0, 0, false},    {0, 1, true},      {99, 1, true},      {100, 1, false},  {2499, 25, true},
        {2500, 25, false}, {9999, 99, false}, {9999, 100, true}, {kRolloutSlices, 100, false}, {0, 101, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SliceInRollout(c.slice, c.percent), c.in) << c.slice << " " << c.percent;
}
