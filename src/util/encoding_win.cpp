/*
 * Converts between Text, UTF-8 and UTF-16 with MultiByteToWideChar and WideCharToMultiByte. Each
 * conversion calls twice: once for the length, then into a buffer of exactly that size. An empty
 * input or a failed length query gives an empty result.
 */
#include "util/encoding_win.h"

#include <windows.h>

namespace {

constexpr UINT kCp936 = 936;

std::wstring ToWide(UINT codePage, const std::string& text) {
    const std::string t = TextFromBytes(text);
    if (t.empty()) return std::wstring();
    const int n = MultiByteToWideChar(codePage, 0, t.data(), static_cast<int>(t.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, t.data(), static_cast<int>(t.size()), &out[0], n);
    return out;
}

std::string FromWide(UINT codePage, const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace

std::wstring Widen(const Text& text) { return ToWide(kCp936, text); }
Text Narrow(const std::wstring& text) { return FromWide(kCp936, text); }
Text Utf8ToCp936(const std::string& utf8) { return Narrow(ToWide(CP_UTF8, utf8)); }
std::wstring Utf8ToWide(const std::string& utf8) { return ToWide(CP_UTF8, utf8); }
// Any character that narrowing replaces comes back different, so the round trip no longer matches
// and the answer is false.
bool WritableInCp936(const std::wstring& text) { return Widen(Narrow(text)) == text; }

// On Windows every unsigned long value fits in a long long, and the decimal digits are ASCII in
// CP936.
std::wstring DecimalW(unsigned long value) { return Widen(NumberToText(static_cast<long long>(value))); }
