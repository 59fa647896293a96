// Interim plain implementation; the block-path version replaces it.
#include "util/text_search.h"

#include <cstring>

uint32_t cpuFeatures = 0;
static SearchPath forcedPath = SearchPath::Automatic;

uint32_t DetectCpuFeatures() {
    if (cpuFeatures == 0) cpuFeatures = kCpuDetected;
    return cpuFeatures;
}
void ForceSearchPath(SearchPath path) { forcedPath = path; }

namespace {

bool Fold(unsigned char a, unsigned char b, bool ignoreCase) {
    if (a == b) return true;
    if (!ignoreCase) return false;
    a |= 0x20;
    b |= 0x20;
    return a == b && a >= 'a' && a <= 'z';
}

bool MatchAt(const unsigned char* t, size_t limit, const unsigned char* p, size_t plen, bool ic) {
    if (plen > limit) return false;
    for (size_t k = 0; k < plen; ++k) {
        if (!Fold(p[k], t[k], ic)) return false;
        if (IsLeadByte(p[k]) && p[k] == t[k] && k + 1 < plen) {
            if (p[k + 1] != t[k + 1]) return false;
            ++k;
        }
    }
    return true;
}

bool OnBoundary(const unsigned char* t, size_t pos) {
    if (pos == 0 || t[pos] < 0x40) return true;
    size_t run = 0;
    while (pos > run && IsLeadByte(t[pos - run - 1])) ++run;
    return run % 2 == 0;
}

}  // namespace

int FindText(const char* text, const char* pattern, int from, bool ignoreCase) {
    DetectCpuFeatures();
    if (!text || !pattern || !*text || !*pattern) return -1;
    const size_t n = std::strlen(text), m = std::strlen(pattern);
    if (from > 1 && n < static_cast<size_t>(from)) return -1;
    const size_t start = from > 1 ? static_cast<size_t>(from) - 1 : 0;
    auto t = reinterpret_cast<const unsigned char*>(text);
    auto p = reinterpret_cast<const unsigned char*>(pattern);
    for (size_t i = start; i < n; ++i) {
        if (MatchAt(t + i, n - i, p, m, ignoreCase) && OnBoundary(t, i)) return static_cast<int>(i + 1);
    }
    return -1;
}

int FindTextBackward(const char* text, const char* pattern, int before, bool ignoreCase) {
    DetectCpuFeatures();
    if (!text || !pattern || !*text || !*pattern) return -1;
    if (before <= 1) return -1;
    size_t n = std::strlen(text);
    if (static_cast<size_t>(before) - 1 < n) n = static_cast<size_t>(before) - 1;
    const size_t m = std::strlen(pattern);
    if (m > n) return -1;
    auto t = reinterpret_cast<const unsigned char*>(text);
    auto p = reinterpret_cast<const unsigned char*>(pattern);
    for (size_t i = n - m + 1; i-- > 0;) {
        if (MatchAt(t + i, n - i, p, m, ignoreCase) && OnBoundary(t, i)) return static_cast<int>(i + 1);
    }
    return -1;
}

Text TextBetween(const Text& text, const Text& left, const Text& right) {
    if (text.empty() || left.empty() || right.empty()) return Text();
    const int r = FindTextBackward(text, right);
    if (r < 0) return Text();
    const int l = FindTextBackward(text, left, r - 1);
    if (l < 0) return Text();
    const size_t begin = static_cast<size_t>(l - 1) + TextFromBytes(left).size();
    const size_t end = static_cast<size_t>(r - 1);  // exclusive
    if (begin >= end) return Text();
    return text.substr(begin, end - begin);
}
