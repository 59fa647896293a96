/*
 * Checks the SHA-256 hasher against fixed digests on both compression paths, and checks that
 * splitting the input, resetting and long inputs change nothing. Each test builds a Sha256 for a
 * path, feeds it through Update and reads FinalHex. Sha256Hex is the one-call form and must agree
 * with them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/byte_pattern.h"
#include "util/sha256.h"

namespace {

// Each input is paired with its expected digest as lower-case hex text, so the test compares it
// directly with FinalHex.
struct Known {
    Bytes input;
    const char* digest;
};

// The examples of FIPS 180-2, and the lengths around the padding's edges:
// 55 bytes leave room for the length in the same block, 56 do not; 63 and 64
// end just short of and exactly on a block.
const Known kKnown[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {BytePattern(55), "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
    {BytePattern(56), "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
    {BytePattern(63), "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
    {BytePattern(64), "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
    {BytePattern(65), "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
    {BytePattern(128), "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
    {Bytes("ab\0cd", 5), "1bd95cf6379b94fd3b6ceb1390b70b822c76442c4bfb8273b941e09d8dfd9b56"},  // NULs are data
};

// Both compressions, where the processor has the extensions.
const Sha256Path kPaths[] = {Sha256Path::Best, Sha256Path::Portable};

TEST(Sha256, KnownAnswers) {
    // This line is only logged; nothing asserts what the default constructor chose.
    std::printf("the processor's SHA extensions: %s\n", Sha256().UsesShaExtensions() ? "used" : "absent");
    EXPECT_FALSE(Sha256(Sha256Path::Portable).UsesShaExtensions());
    for (const Sha256Path path : kPaths) {
        for (const auto& k : kKnown) {
            // A fresh hasher for every input and path, so no state carries over between known
            // answers.
            Sha256 sha(path);
            sha.Update(k.input);
            EXPECT_EQ(sha.FinalHex(), k.digest) << "length " << k.input.size() << " path " << int(path);
        }
    }
    // The one-call Sha256Hex must give the same digests as the streamed hasher.
    for (const auto& k : kKnown) EXPECT_EQ(Sha256Hex(k.input), k.digest) << "length " << k.input.size();
}

// Every way of cutting the input into two or three updates gives the same
// digest as one update.
TEST(Sha256, SplitUpdatesGiveTheSameDigest) {
    for (const auto& k : kKnown) {
        const Bytes& in = k.input;
        // The first cut i runs from 0 to the full length, so an empty first or last update is
        // tried too.
        for (size_t i = 0; i <= in.size(); ++i) {
            // j steps by 7 to keep the case count down. For a 64-byte input and i=10, j takes 10,
            // 17, … 59, and the third update gets the last 5 bytes.
            for (size_t j = i; j <= in.size(); j += 7) {
                // The parity of j alternates the path, so both compressions meet every kind of
                // cut.
                Sha256 sha(j % 2 ? Sha256Path::Best : Sha256Path::Portable);
                sha.Update(in.data(), i);
                sha.Update(in.data() + i, j - i);
                sha.Update(in.data() + j, in.size() - j);
                ASSERT_EQ(sha.FinalHex(), k.digest) << "length " << in.size() << " cut at " << i << ", " << j;
            }
        }
    }
}

TEST(Sha256, ResetStartsOverAndLongInputsCount) {
    for (const Sha256Path path : kPaths) {
        Sha256 sha(path);
        sha.Update(Bytes("junk"));
        uint8_t raw[32];
        sha.Final(raw);
        // Reset follows a finalized "junk" hash, so it must clear both the running state and the
        // byte count.
        sha.Reset();
        const Bytes million(1000000, 'a');
        // 4093 is not a multiple of the 64-byte block, so chunk edges fall at shifting offsets;
        // the last chunk is 1000000 − 244·4093 = 1308 bytes.
        for (size_t i = 0; i < million.size(); i += 4093)
            sha.Update(million.data() + i, std::min<size_t>(4093, million.size() - i));
        EXPECT_EQ(sha.FinalHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
        sha.Reset();
        // A null pointer with zero length must add nothing, which leaves the empty input's digest,
        // the same as kKnown's first entry.
        sha.Update(nullptr, 0);
        EXPECT_EQ(sha.FinalHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    }
}

}  // namespace
