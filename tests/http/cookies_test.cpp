#include <gtest/gtest.h>

#include "http/cookies.h"

namespace {

TEST(NormalizeCookies, Table) {
    const struct {
        const char* cookies;
        const char* expected;
    } cases[] = {
        {"a=1; b=2; a=3", "a=3; b=2"},  // first place, last value
        {"x; a=1", "a=1"},              // a piece without "=" is dropped
        {"a=1; x", "a=1"},
        {"a=1;b=2", "a=1;b=2"},         // ";" alone is no separator: one pair named a
        {"a==1", "a==1"},
        {"=1", "=1"},
        {"a=", "a="},
        {"", ""},
        {"x", ""},
        {"a=1; ; b=2", "a=1; b=2"},     // empty piece dropped
        {"a=1; b=2; ", "a=1; b=2"},     // trailing separator
        {" a=1; a=2", " a=1; a=2"},     // no trimming: " a" and "a" differ
        {"A=1; a=2", "A=1; a=2"},       // names are case-sensitive
        {"\xc3\xfb=\xd6\xb5; \xc3\xfb=2", "\xc3\xfb=2"},  // double-byte names
    };
    for (const auto& c : cases) {
        const Text once = NormalizeCookies(c.cookies);
        EXPECT_EQ(once, c.expected) << "cookies=" << c.cookies;
        EXPECT_EQ(NormalizeCookies(once), once) << "not idempotent for " << c.cookies;
    }
}

TEST(SplitAtFirst, Table) {
    const struct {
        const char* text;
        bool found;
        const char* name;
        const char* value;
    } cases[] = {
        {"a=1", true, "a", "1"},
        {"a==1", true, "a", "=1"},
        {"=", true, "", ""},
        {"=1", true, "", "1"},
        {"a=", true, "a", ""},
        {"abc", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        Text name = "old", value = "old";
        EXPECT_EQ(SplitAtFirst(c.text, name, value), c.found) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(NameValueList, Operations) {
    NameValueList list;
    EXPECT_EQ(list.JoinPairs("=", "; "), "");
    list.SetValue("a", "1");
    list.SetValue("b", "2");
    list.SetValue("c", "3");
    list.SetValue("a", "4");  // in place
    EXPECT_EQ(list.JoinPairs("=", "; "), "a=4; b=2; c=3");
    EXPECT_EQ(list.GetValue("b"), "2");
    EXPECT_EQ(list.GetValue("B"), "");
    EXPECT_EQ(list.GetValue("missing"), "");

    NameValueList copy = list;
    list.RemoveName("b");
    list.RemoveName("missing");
    EXPECT_EQ(list.JoinPairs(":", ","), "a:4,c:3");
    EXPECT_EQ(copy.JoinPairs(":", ","), "a:4,b:2,c:3");  // the copy is independent

    list.SetValue("", "empty name");
    EXPECT_EQ(list.GetValue(""), "empty name");
    EXPECT_EQ(list.JoinPairs("=", "&"), "a=4&c=3&=empty name");
}

TEST(CollectBetween, Table) {
    const Text mixed = "Set-Cookie: a=1; path=/\r\nset-cookie: b=2; HttpOnly\r\n";
    const struct {
        Text text;
        const char* left;
        const char* right;
        bool ignoreCase;
        const char* separator;
        const char* expected;
    } cases[] = {
        {mixed, "Set-Cookie: ", ";", true, "; ", "a=1; b=2"},
        {mixed, "Set-Cookie: ", ";", false, "; ", "a=1"},
        // Without its own ";" a piece runs on to the next ";" anywhere later.
        {"Set-Cookie: a=1\r\nX: y; z\r\n", "Set-Cookie: ", ";", true, "; ", "a=1\r\nX: y"},
        // No right marker after the last left marker: that piece is dropped.
        {"Set-Cookie: a=1; p\r\nSet-Cookie: b=2\r\n", "Set-Cookie: ", ";", true, "; ", "a=1"},
        {"Set-Cookie: ; path=/\r\nSet-Cookie: c=3;", "Set-Cookie: ", ";", true, "; ", "c=3"},
        {"Set-Cookie: ; path=/", "Set-Cookie: ", ";", true, "; ", ""},
        {"[x][y][][z]", "[", "]", false, "", "xyz"},
        {"<a><b>", "<", ">", false, ", ", "a, b"},
        {"<<a>>", "<", ">", false, "|", "<a"},  // the piece starts after the first "<"
        {"", "<", ">", false, ",", ""},
        {"<a>", "", ">", false, ",", ""},
        {"<a>", "<", "", false, ",", ""},
        {"<a", "<", ">", false, ",", ""},
        {"<", "<", ">", false, ",", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CollectBetween(c.text, c.left, c.right, c.ignoreCase, c.separator), c.expected)
            << "text=" << c.text << " left=" << c.left << " right=" << c.right;
    }
}

TEST(CollectSetCookies, EachValueEndsWithItsLine) {
    const struct {
        const char* headers;
        const char* expected;
    } cases[] = {
        {"Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2; HttpOnly\r\n", "a=1; b=2"},
        {"Content-Type: text/html\r\nset-cookie: a=1; path=/\r\n", "a=1"},
        // No attributes: the value stops at its line end instead of taking
        // the next header up to its ";".
        {"Set-Cookie: a=1\r\nContent-Type: text/html; charset=gbk\r\n", "a=1"},
        {"Set-Cookie: a=1\r\n\r\n", "a=1"},
        {"Set-Cookie: a=1", "a=1"},
        {"Set-Cookie: a=1\nSet-Cookie: b=2\n", "a=1; b=2"},  // bare LF line ends
        {"Set-Cookie: a=1\rX: y; z", "a=1"},                 // bare CR
        // A lead byte before the line end does not carry the value over it.
        {"Set-Cookie: a=\x81\r\nSet-Cookie: b=2\r\n", "a=\x81; b=2"},
        {"Set-Cookie: ; path=/\r\nSet-Cookie: b=2\r\n", "b=2"},
        {"Set-Cookie: a=1; b=2\r\n", "a=1"},  // attributes are not cookies
        {"Set-Cookie:a=1\r\n", ""},           // the marker includes the space
        {"X-Set-Cookie: a=1\r\n", "a=1"},     // a marker inside a name still counts
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CollectSetCookies(c.headers), c.expected) << c.headers;
    }
}

}  // namespace
