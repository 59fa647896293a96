#include "util/text.h"

#include <cstdio>
#include <cstring>

Text TextFromBytes(const Bytes& b) {
    const void* nul = std::memchr(b.data(), 0, b.size());
    if (!nul) return b;
    return Text(b.data(), static_cast<const char*>(nul) - b.data());
}

void ReserveExactly(Bytes& bytes, size_t capacity) {
    if (capacity <= bytes.capacity()) return;
    // A fresh string takes exactly what it is asked for.
    Bytes grown;
    grown.reserve(capacity);
    grown.append(bytes);
    bytes.swap(grown);
}

TextList SplitText(const Text& input, const Text& separator) {
    TextList pieces;
    const Text text = TextFromBytes(input);
    const Text sep = TextFromBytes(separator);
    if (text.empty()) return pieces;
    if (sep.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    size_t cut = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (n - i >= sep.size() && std::memcmp(text.data() + i, sep.data(), sep.size()) == 0) {
            pieces.emplace_back(text, cut, i - cut);
            i += sep.size();
            cut = i;
            continue;
        }
        // A lead byte and its trail byte are one unit: no match starts on the trail byte.
        i += (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < n) ? 2 : 1;
    }
    if (cut < n) pieces.emplace_back(text, cut, n - cut);
    return pieces;
}

// Written out by hand: the printf family of the Windows builds' own C library
// would add some 30 KB of formatting code to the exe for this one use.
bool ParseCanonicalDecimal(const Text& text, uint64_t& value) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (number > (UINT64_MAX - digit) / 10) return false;
        number = number * 10 + digit;
    }
    value = number;
    return true;
}

Text NumberToText(long long value) {
    char digits[24];
    size_t at = sizeof digits;
    // Through the unsigned magnitude, so the most negative value has one too.
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (value < 0) digits[--at] = '-';
    return Text(digits + at, sizeof digits - at);
}

// "%.13g". On Windows it is the system C library's (msvcrt.dll, imported, no
// code in the exe); it writes exponents with at least three digits there, two
// elsewhere, which the program's texts never show (they are percentages).
Text NumberToText(double value) {
    char buf[64];
#ifdef _WIN32
    _snprintf(buf, sizeof buf - 1, "%.13g", value);
    buf[sizeof buf - 1] = '\0';
#else
    std::snprintf(buf, sizeof buf, "%.13g", value);
#endif
    return buf;
}

Text HexOf(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    Text out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

bool BytesOfHex(const Text& hex, Bytes& out) {
    if (hex.size() % 2 != 0) return false;
    for (char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    Bytes bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        bytes += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
    }
    out.swap(bytes);
    return true;
}
