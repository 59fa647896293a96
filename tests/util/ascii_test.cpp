#include <gtest/gtest.h>

#include "util/ascii.h"

namespace {

// Every byte value: only the 52 letters are letters, only A-Z change when
// lowered and only a-z when raised; the rest (digits, punctuation, the bytes
// around the letters, and every byte of 0x80..0xFF) stay as they are.
TEST(Ascii, EveryByteValue) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool upper = b >= 0x41 && b <= 0x5A;
        const bool lower = b >= 0x61 && b <= 0x7A;
        const bool digit = b >= 0x30 && b <= 0x39;
        EXPECT_EQ(IsAsciiLetter(c), upper || lower) << b;
        EXPECT_EQ(IsAsciiDigit(c), digit) << b;
        EXPECT_EQ(IsAsciiAlnum(c), upper || lower || digit) << b;
        EXPECT_EQ(static_cast<unsigned char>(AsciiLower(c)), upper ? b + 0x20 : b) << b;
        EXPECT_EQ(static_cast<unsigned char>(AsciiUpper(c)), lower ? b - 0x20 : b) << b;
        const char16_t unit = static_cast<char16_t>(b);
        EXPECT_EQ(AsciiLower(unit), upper ? b + 0x20 : b) << b;
        EXPECT_EQ(IsAsciiLetter(static_cast<wchar_t>(b)), upper || lower) << b;
    }
}

TEST(Ascii, WideUnitsBeyondAscii) {
    struct Case {
        char16_t unit;
        char16_t lowered;
    };
    const Case cases[] = {
        {u'Z', u'z'},
        {u'\u00C0', u'\u00C0'},  // À is no ASCII letter
        {u'\uFF21', u'\uFF21'},  // full-width A
        {u'\u0141', u'\u0141'},  // a unit whose low byte is 'A'
        {u'\u015A', u'\u015A'},  // ... and 'Z'
    };
    for (const Case& c : cases) EXPECT_EQ(AsciiLower(c.unit), c.lowered) << static_cast<int>(c.unit);
    EXPECT_FALSE(IsAsciiLetter(static_cast<wchar_t>(0x141)));
    EXPECT_FALSE(IsAsciiLetter(static_cast<wchar_t>(0xFF41)));
}

TEST(Ascii, Texts) {
    struct Case {
        const char* text;
        const char* lowered;
        const char* raised;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Content-Length: 5", "content-length: 5", "CONTENT-LENGTH: 5"},
        {"HTTPS://Host.Example:443/", "https://host.example:443/", "HTTPS://HOST.EXAMPLE:443/"},
        {"@[`{", "@[`{", "@[`{"},  // the neighbours of the letters
        // GBK text: "检查更新" and "中" keep their bytes >= 0x80.
        {"\xBC\xEC\xB2\xE9\xB8\xFC\xD0\xC2.EXE", "\xBC\xEC\xB2\xE9\xB8\xFC\xD0\xC2.exe",
         "\xBC\xEC\xB2\xE9\xB8\xFC\xD0\xC2.EXE"},
        {"\xD6\xD0x", "\xD6\xD0x", "\xD6\xD0X"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AsciiLower(std::string(c.text)), c.lowered) << c.text;
        EXPECT_EQ(AsciiUpper(std::string(c.text)), c.raised) << c.text;
    }
}

TEST(Ascii, EqualsIgnoringCase) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"ETag", "etag", true},
        {"CHUNKED", "chunked", true},
        {"chunked", "chunked ", false},  // lengths differ
        {"chunke", "chunked", false},
        {"a", "b", false},
        {"@", "`", false},   // 0x40 and 0x60 differ only in bit 0x20
        {"[", "{", false},   // so do 0x5B and 0x7B
        {"\xC1", "\xE1", false},  // and 0xC1 and 0xE1, no letters
        {"\xD6\xD0", "\xD6\xD0", true},
        {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},  // a NUL is a byte like any other
        {std::string_view("a\0b", 3), "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AsciiEqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(AsciiEqualsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

}  // namespace
