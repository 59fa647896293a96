/*
 * Table-driven tests pin down the text helpers: how SplitText cuts text at a separator, how
 * NumberToText prints integers and doubles, which spellings ParseCanonicalDecimal accepts, and
 * where TextFromBytes stops.
 */
#include <gtest/gtest.h>

#include "util/text.h"

namespace {

// One row: the input, the separator, and the pieces expected.
struct SplitCase {
    const char* text;
    const char* separator;
    TextList expected;
};

// Matches are taken left to right without overlap, and one empty last piece is dropped. For
// example, "----" with "--" cuts at 0 and 2, giving "", "", "", and the final "" goes.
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
        // Printing text and separator shows which row failed.
        EXPECT_EQ(SplitText(c.text, c.separator), c.expected) << "text=" << c.text << " sep=" << c.separator;
    }
}

TEST(SplitText, TextEndsAtFirstNul) {
    // The length 6 keeps the embedded NUL inside the Text, yet only "a,b" is split.
    EXPECT_EQ(SplitText(Text("a,b\0,c", 6), ","), (TextList{"a", "b"}));
}

TEST(NumberToText, IntegersAndDoubles) {
    const struct {
        long long value;
        const char* text;
    } integers[] = {
        {0, "0"}, {7, "7"}, {-42, "-42"}, {1000000, "1000000"},
        {9223372036854775807LL, "9223372036854775807"}, {-9223372036854775807LL - 1, "-9223372036854775808"},
    };
    for (const auto& c : integers) EXPECT_EQ(NumberToText(c.value), c.text);
    EXPECT_EQ(NumberToText(100.0), "100");
    // Doubles get 13 significant digits, so 200/3 rounds its last digit up to 7.
    EXPECT_EQ(NumberToText(100.0 / 3.0), "33.33333333333");
    EXPECT_EQ(NumberToText(200.0 / 3.0), "66.66666666667");
    EXPECT_EQ(NumberToText(0.5), "0.5");
    // The exponent's width is the C library's: two digits or three.
    const Text large = NumberToText(1e20);
    EXPECT_TRUE(large == "1e+20" || large == "1e+020") << large;
}

// Only plain digits that fit in 64 bits pass: no sign, no spaces, and no leading zero except "0"
// itself.
TEST(ParseCanonicalDecimal, OneTextOneNumber) {
    const struct {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"7", true, 7},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},  // past 64 bits
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"07", false, 0},  // a leading zero: another text for 7
        {"00", false, 0},
        {"+7", false, 0},
        {"-7", false, 0},
        {" 7", false, 0},
        {"7 ", false, 0},
        {"7a", false, 0},
    };
    for (const auto& c : cases) {
        // The sentinel 12345 shows that a rejected text leaves the output untouched.
        uint64_t value = 12345;
        EXPECT_EQ(ParseCanonicalDecimal(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345u) << c.text;
    }
}

TEST(TextFromBytes, StopsAtNul) {
    // Length 5 keeps the NUL and "cd" in the Bytes, and the text ends at the NUL.
    EXPECT_EQ(TextFromBytes(Bytes("ab\0cd", 5)), "ab");
    EXPECT_EQ(TextFromBytes(Bytes("abcd")), "abcd");
}

}  // namespace
