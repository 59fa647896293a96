#include "update/build_release.h"

#ifndef DADUDE_RELEASE_DIGITS
#define DADUDE_RELEASE_DIGITS "00000000000000000000"
#endif

namespace {

// volatile: every read goes to the bytes in the file, so a copy of the
// executable whose number was changed there runs with that number, and the
// compiler keeps no second copy of the value in its code.
const volatile char kMarker[] = DADUDE_BUILD_RELEASE_TAG DADUDE_RELEASE_DIGITS;
static_assert(sizeof DADUDE_RELEASE_DIGITS == kBuildReleaseDigits + 1, "the number is zero-padded to its width");

}  // namespace

bool ParseBuildReleaseDigits(const Text& digits, uint64_t& release) {
    if (digits.size() != kBuildReleaseDigits) return false;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    release = value;
    return true;
}

uint64_t BuildRelease() {
    Text digits;
    for (size_t i = 0; i < kBuildReleaseDigits; ++i) digits += kMarker[sizeof kBuildReleaseTag - 1 + i];
    uint64_t release = 0;
    return ParseBuildReleaseDigits(digits, release) ? release : 0;
}
