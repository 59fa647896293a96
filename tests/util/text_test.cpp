#include <gtest/gtest.h>

#include "util/text.h"

namespace {

struct SplitCase {
    const char* text;
    const char* separator;
    TextList expected;
};

TEST(SplitText, Table) {
    const SplitCase cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"a,b,", ",", {"a", "b"}},  // no empty last piece
        {"a,b,,", ",", {"a", "b", ""}},
        {"", ",", {}},
        {"abc", "", {"abc"}},
        {"abc", ",", {"abc"}},
        {"a\r\nb\r\n", "\r\n", {"a", "b"}},
        {"aaa", "aa", {"", "a"}},  // matches never overlap
        {"----", "--", {"", ""}},
        // The separator "\\" inside a double-byte character (second byte 0x5C) is no cut.
        {"\x95\x5c|\x81\x41", "\x5c", {"\x95\x5c|\x81\x41"}},
        {"\x95\x5c\x5cx", "\x5c", {"\x95\x5c", "x"}},
        // "A" as the trail byte of 0x81 0x41 is stepped over.
        {"\x81\x41" "A", "A", {"\x81\x41"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitText(c.text, c.separator), c.expected) << "text=" << c.text << " sep=" << c.separator;
    }
}

TEST(SplitText, TextEndsAtFirstNul) {
    EXPECT_EQ(SplitText(Text("a,b\0,c", 6), ","), (TextList{"a", "b"}));
}

TEST(NumberToText, IntegersAndDoubles) {
    EXPECT_EQ(NumberToText(0LL), "0");
    EXPECT_EQ(NumberToText(-42LL), "-42");
    EXPECT_EQ(NumberToText(100.0), "100");
    EXPECT_EQ(NumberToText(100.0 / 3.0), "33.33333333333");
    EXPECT_EQ(NumberToText(200.0 / 3.0), "66.66666666667");
    EXPECT_EQ(NumberToText(1e20), "1e+20");
}

TEST(TextFromBytes, StopsAtNul) {
    EXPECT_EQ(TextFromBytes(Bytes("ab\0cd", 5)), "ab");
    EXPECT_EQ(TextFromBytes(Bytes("abcd")), "abcd");
}

}  // namespace
