#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/byte_pattern.h"
#include "util/md5.h"

namespace {

struct Known {
    Bytes input;
    const char* digest;
};

// The RFC 1321 test suite, and the lengths around the padding's edges: 55
// bytes leave room for the length in the same block, 56 do not; 63 and 64
// end just short of and exactly on a block.
const Known kKnown[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {BytePattern(55), "52c0e574e1198de5fe3f8f11440dcb1b"},
    {BytePattern(56), "46c9907fc908ee68b1e7b8e71286a518"},
    {BytePattern(63), "a62f6d59e837867693f042f5b8f5a236"},
    {BytePattern(64), "7160b8fb5e9e4023d549c3971fbaeead"},
    {BytePattern(65), "70bd662e7aefbda85a0f7244167b7897"},
    {BytePattern(128), "10b2da1a82f16d99a81a7203fe9f02cb"},
    {Bytes("ab\0cd", 5), "5d622b3d4d8cc07754fd386e7f29326e"},  // NULs are data
};

TEST(Md5, KnownAnswers) {
    for (const auto& k : kKnown) EXPECT_EQ(Md5Hex(k.input), k.digest) << "length " << k.input.size();
}

// Every way of cutting the input into two or three updates gives the same
// digest as one update.
TEST(Md5, SplitUpdatesGiveTheSameDigest) {
    for (const auto& k : kKnown) {
        const Bytes& in = k.input;
        for (size_t i = 0; i <= in.size(); ++i) {
            for (size_t j = i; j <= in.size(); j += 7) {
                Md5 m;
                m.Update(in.data(), i);
                m.Update(in.data() + i, j - i);
                m.Update(in.data() + j, in.size() - j);
                ASSERT_EQ(m.FinalHex(), k.digest) << "length " << in.size() << " cut at " << i << ", " << j;
            }
        }
    }
}

TEST(Md5, ResetStartsOverAndLongInputsCount) {
    Md5 m;
    m.Update(Bytes("junk"));
    uint8_t raw[16];
    m.Final(raw);
    m.Reset();
    const Bytes million(1000000, 'a');
    for (size_t i = 0; i < million.size(); i += 4093) m.Update(million.data() + i, std::min<size_t>(4093, million.size() - i));
    EXPECT_EQ(m.FinalHex(), "7707d6ae4e027c70eea2a935c2296f21");
    m.Reset();
    m.Update(nullptr, 0);
    EXPECT_EQ(m.FinalHex(), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
