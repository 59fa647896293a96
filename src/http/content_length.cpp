/*
 * Reads a Content-Length value as a saturating decimal number, and tests a Transfer-Encoding value
 * for a lone chunked token.
 */
#include "http/content_length.h"

#include "util/ascii.h"

bool ParseContentLength(const Text& value, uint64_t& length) {
    size_t at = value.find_first_not_of(" \t");
    const size_t end = value.find_last_not_of(" \t");
    if (at == Text::npos) return false;
    uint64_t n = 0;
    for (; at <= end; ++at) {
        const char c = value[at];
        if (c < '0' || c > '9') return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Saturates rather than wrapping: once n is the largest value, every later digit keeps it
        // there, so twenty nines read as UINT64_MAX.
        n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
    }
    length = n;
    return true;
}

bool IsPlainChunkedTransfer(const Text& value) {
    const size_t first = value.find_first_not_of(" \t");
    if (first == Text::npos) return false;
    const Text token = value.substr(first, value.find_last_not_of(" \t") + 1 - first);
    return AsciiEqualsIgnoringCase(token, "chunked");
}
