// Test input that holds every byte value and no runs: byte i is
// (i * 7 + 3) mod 256.
#pragma once

#include <cstddef>

#include "util/text.h"

inline Bytes BytePattern(size_t n) {
    Bytes b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return b;
}
