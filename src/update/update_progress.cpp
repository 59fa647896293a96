#include "update/update_progress.h"

#include <x86intrin.h>

#include <cmath>

int32_t RandomFromCounter(int32_t low, int32_t high, uint32_t counter) {
    if (high < low) std::swap(low, high);
    const uint32_t v = counter * 23u + 7u;
    // The whole 32-bit range has 2^32 values, one more than fits: the span
    // wraps to 0 and every v is already a valid offset.
    const uint32_t span = static_cast<uint32_t>(high) - static_cast<uint32_t>(low) + 1u;
    const uint32_t offset = span == 0 ? v : v % span;
    return static_cast<int32_t>(static_cast<uint32_t>(low) + offset);
}

int32_t RandomInRange(int32_t low, int32_t high) {
    return RandomFromCounter(low, high, static_cast<uint32_t>(__rdtsc()));
}

double ProgressPercentage(int i, int n) {
    if (n <= 0) return 0;
    const double percent = static_cast<double>(i) / n * 100;
    const double scaled = percent * 100 + 1e-12;
    double whole;
    const double fraction = std::modf(scaled, &whole);
    return (fraction >= 0.5 ? whole + 1 : whole) / 100;
}

Text ProgressText(int i, int n, int dots) {
    return "已更新:  " + NumberToText(ProgressPercentage(i, n)) + "% " + Text(dots > 0 ? dots : 0, '.');
}
