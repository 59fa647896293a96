// A plain reference for FindText, FindTextBackward and TextBetween: every
// position in turn, compared byte by byte. The block paths must agree with it
// exactly; the unit tests and the differential fuzzer both use it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace reference {

inline bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

inline bool MatchAt(const unsigned char* t, size_t n, size_t i, const unsigned char* p, size_t m, bool ic) {
    if (i + m > n) return false;
    for (size_t k = 0; k < m; ++k) {
        const unsigned char a = p[k], b = t[i + k];
        const unsigned char la = a | 0x20, lb = b | 0x20;
        if (a == b) {
            if (IsLead(a) && k + 1 < m) {  // the trail byte must be the same byte
                ++k;
                if (p[k] != t[i + k]) return false;
            }
        } else if (!(ic && la == lb && la >= 'a' && la <= 'z')) {
            return false;
        }
    }
    return true;
}

// Not on the trail byte of a double-byte character.
inline bool OnBoundary(const unsigned char* t, size_t i) {
    if (i == 0 || t[i] < 0x40) return true;
    size_t run = 0;
    while (run < i && IsLead(t[i - 1 - run])) ++run;
    return run % 2 == 0;
}

inline int Find(const char* text, const char* pattern, int from, bool ic) {
    if (!text || !pattern || !*text || !*pattern) return -1;
    const size_t n = std::strlen(text), m = std::strlen(pattern);
    if (from > 1 && n < static_cast<size_t>(from)) return -1;
    auto t = reinterpret_cast<const unsigned char*>(text);
    auto p = reinterpret_cast<const unsigned char*>(pattern);
    for (size_t i = from > 1 ? static_cast<size_t>(from) - 1 : 0; i < n; ++i)
        if (MatchAt(t, n, i, p, m, ic) && OnBoundary(t, i)) return static_cast<int>(i) + 1;
    return -1;
}

inline int FindBackward(const char* text, const char* pattern, int before, bool ic) {
    if (!text || !pattern || !*text || !*pattern || before <= 1) return -1;
    size_t n = std::strlen(text);
    const size_t m = std::strlen(pattern);
    if (static_cast<size_t>(before) - 1 < n) n = static_cast<size_t>(before) - 1;
    auto t = reinterpret_cast<const unsigned char*>(text);
    auto p = reinterpret_cast<const unsigned char*>(pattern);
    for (size_t i = n + 1; i-- > 0;)
        if (MatchAt(t, n, i, p, m, ic) && OnBoundary(t, i)) return static_cast<int>(i) + 1;
    return -1;
}

inline std::string Between(const char* text, const char* left, const char* right) {
    if (!*text || !*left || !*right) return std::string();
    const int r = FindBackward(text, right, 0x7FFFFFFF, false);
    if (r < 0) return std::string();
    const int l = FindBackward(text, left, r - 1, false);
    if (l < 0) return std::string();
    const size_t begin = static_cast<size_t>(l - 1) + std::strlen(left);
    return std::string(text + begin, text + (r - 1));
}

}  // namespace reference
