// SHA-256's compression with the processor's SHA extensions: sha256rnds2
// does two rounds on the state kept as ABEF and CDGH, sha256msg1 and
// sha256msg2 extend the message four words at a time. Called only when
// ShaExtensionsPresent says the processor has them.
#include "util/sha256_shani.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sha,sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sha,sse4.1")
#endif

void Sha256BlocksWithShaExtensions(uint32_t state[8], const uint32_t roundConstants[64], const uint8_t* p,
                                   size_t count) {
    // Reverses the bytes within each 32-bit lane, so the big-endian message words load as numbers.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The rounds instruction wants the state as ABEF and CDGH with A in the top lane; these
    // shuffles and the align and blend below build that from A to H in order.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count; --count, p += 64) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i w[16];  // the message schedule, four words each
        // Each pass makes four schedule words and runs four rounds, so 16 passes give the 64
        // rounds.
        for (int i = 0; i < 16; ++i) {
            if (i < 4) {
                w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), byteSwap);
            } else {
                // Words t-7 to t-4 of this group: the top three of the group two back and the
                // lowest of the one before.
                const __m128i sevenBack = _mm_alignr_epi8(w[i - 1], w[i - 2], 4);
                // msg1 adds sigma0 of the next words to those 16 back, the t-7 words are added,
                // and msg2 adds sigma1 of the two words before.
                w[i] = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w[i - 4], w[i - 3]), sevenBack),
                                            w[i - 1]);
            }
            __m128i message =
                _mm_add_epi32(w[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundConstants + 4 * i)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            // Moves the upper two words of message plus constants down for the next two rounds;
            // the second call swaps the roles, since the first left the new ABEF in cdgh.
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        // Feed-forward: the block's result is added to the state it started from.
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));      // DCBA
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));  // HGFE
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#include <cpuid.h>

bool ShaExtensionsPresent() {
    unsigned maxLeaf, eax, ebx, ecx, edx;
    // Leaf 7 holds the SHA flag, so a processor whose highest leaf is below 7 has none.
    if (!__get_cpuid(0, &maxLeaf, &ebx, &ecx, &edx) || maxLeaf < 7) return false;
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    const bool ssse3AndSse41 = (ecx & (1u << 9)) && (ecx & (1u << 19));
    return ssse3AndSse41 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 29));
}

#else

// ShaExtensionsPresent is false here, so this compression is never chosen.
void Sha256BlocksWithShaExtensions(uint32_t*, const uint32_t*, const uint8_t*, size_t) {}
bool ShaExtensionsPresent() { return false; }

#endif
