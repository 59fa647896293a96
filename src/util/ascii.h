// ASCII letter case and character classes for protocol text: header names,
// URL schemes and hosts, codings, file extensions and piece names. Only the
// 26 letters A-Z and a-z are touched; every other byte, 0x80..0xFF included,
// stays as it is. These work byte by byte and know nothing of double-byte
// characters, whose second byte may be an ASCII letter: use them on text that
// is ASCII by its rules, never to fold a CP936 name shown to the user.
#pragma once

#include <string>
#include <string_view>

inline bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
// One comparison for both cases: setting bit 0x20 maps 'A'..'Z' onto
// 'a'..'z' and no other byte into that range.
inline bool IsAsciiLetter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
inline bool IsAsciiLetter(unsigned char c) { return IsAsciiLetter(static_cast<char>(c)); }
// A UTF-16 unit of a path the system gave.
inline bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }

inline char AsciiLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
inline char AsciiUpper(char c) { return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
// A UTF-16 unit: only U+0041..U+005A change.
inline char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

inline std::string AsciiLower(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}
inline std::string AsciiUpper(std::string text) {
    for (char& c : text) c = AsciiUpper(c);
    return text;
}

// Same length and the same bytes once A-Z are folded to a-z.
inline bool AsciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}
