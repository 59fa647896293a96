// CP936 texts, UTF-8 and UTF-16 at the Win32 boundary.
#include <gtest/gtest.h>
#include <windows.h>

#include "util/encoding_win.h"

namespace {

// WritableInCp936 is false once any character, such as ë or a Hangul syllable, has no code page
// 936 form; Utf8ToWide keeps such text intact.
TEST(Encoding, WideTextsOutsideCp936) {
    EXPECT_EQ(Utf8ToWide("Zo\xC3\xAB \xED\x95\x9C"), L"Zo\u00EB \uD55C");
    EXPECT_EQ(Utf8ToWide(""), L"");
    EXPECT_TRUE(WritableInCp936(L"\u68c0\u67e5 abc"));
    EXPECT_FALSE(WritableInCp936(L"\uD55C"));
    EXPECT_FALSE(WritableInCp936(L"a\u00EB"));
}

// Narrowing the widened text gives back the same eight bytes, and the twelve UTF-8 bytes (three
// per character) convert to those eight.
TEST(Encoding, Cp936RoundTripAndUtf8) {
    const Text gbk = "\xbc\xec\xb2\xe9\xb8\xfc\xd0\xc2";  // 检查更新
    EXPECT_EQ(Widen(gbk), L"\u68c0\u67e5\u66f4\u65b0");
    EXPECT_EQ(Narrow(Widen(gbk)), gbk);
    EXPECT_EQ(Utf8ToCp936("\xe6\xa3\x80\xe6\x9f\xa5\xe6\x9b\xb4\xe6\x96\xb0"), gbk);
    EXPECT_EQ(Utf8ToCp936(""), "");
}

}  // namespace
