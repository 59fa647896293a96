// The 64-byte block path: AVX-512BW compares into mask registers, one mask
// bit per byte. Blocks stay aligned to 64 bytes, so one never straddles two
// pages and the shared scans keep their page rule unchanged.
//
// The quick tests compare into mask registers: the first byte's compare
// gives the candidate lanes, the filter byte (and, in crowded stretches, the
// second filter byte) is compared only in those lanes, and the NUL test of
// both blocks (one min, one test) joins them, so a pair of blocks costs one
// branch on the OR of a few masks.
//
// Only this file is compiled for AVX-512BW; the rest of the binary stays
// baseline, and this path runs only when cpuFeatures says the processor has
// it and the operating system saves the mask and 512-bit register state.
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "util/text_search_paths.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif

#include "util/text_search_blocks.h"

namespace text_search {
namespace {

struct Avx512 {
    static constexpr uintptr_t kWidth = 64;
    static constexpr unsigned kLaneShift = 0;
    using Mask = uint64_t;
    using Byte = __m512i;

    static constexpr int kOrThenXor = 0x56;  // _mm512_ternarylogic_epi32's table for (a | b) ^ c

    TEXT_SEARCH_OVERREAD static __m512i Load(const unsigned char* p) {
        return _mm512_load_si512(reinterpret_cast<const void*>(p));
    }
    TEXT_SEARCH_OVERREAD static __m512i LoadU(const unsigned char* p) {
        return _mm512_loadu_si512(reinterpret_cast<const void*>(p));
    }
    static __m512i Case() { return _mm512_set1_epi8(0x20); }
    // Zero exactly where x (folded when F) equals c.
    template <bool F>
    static __m512i Diff(__m512i x, __m512i c) {
        return F ? _mm512_ternarylogic_epi32(x, Case(), c, kOrThenXor) : _mm512_xor_si512(x, c);
    }
    static Mask ZeroLanes(__m512i x) { return static_cast<Mask>(_mm512_testn_epi8_mask(x, x)); }
    static bool NoZeroLane(__m512i x) { return _mm512_testn_epi8_mask(x, x) == 0; }

    static Byte Splat(unsigned char c) { return _mm512_set1_epi8(static_cast<char>(c)); }
    template <bool F>
    TEXT_SEARCH_OVERREAD static Mask Eq(const unsigned char* p, Byte c) {
        return ZeroLanes(Diff<F>(Load(p), c));
    }
    TEXT_SEARCH_OVERREAD static Mask EqU(const unsigned char* p, Byte c, bool fold) {
        return fold ? ZeroLanes(Diff<true>(LoadU(p), c)) : ZeroLanes(Diff<false>(LoadU(p), c));
    }
    TEXT_SEARCH_OVERREAD static Mask Zero(const unsigned char* p) { return ZeroLanes(Load(p)); }

    // Candidates of the block x that the byte at q confirms, as a mask:
    // the filter byte is compared only in the lanes the first byte left.
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static Mask BothK(__m512i x, Byte c, const unsigned char* q, Byte f) {
        const Mask k = _mm512_cmpeq_epi8_mask(F ? _mm512_or_si512(x, Case()) : x, c);
        const __m512i y = LoadU(q);
        return _mm512_mask_cmpeq_epi8_mask(k, G ? _mm512_or_si512(y, Case()) : y, f);
    }
    template <bool G>
    TEXT_SEARCH_OVERREAD static Mask AlsoK(Mask k, const unsigned char* r, Byte g) {
        const __m512i y = LoadU(r);
        return _mm512_mask_cmpeq_epi8_mask(k, G ? _mm512_or_si512(y, Case()) : y, g);
    }
    static Mask EqK(__m512i x, Byte c, bool fold) {
        return _mm512_cmpeq_epi8_mask(fold ? _mm512_or_si512(x, Case()) : x, c);
    }

    template <bool F>
    TEXT_SEARCH_OVERREAD static bool Quiet2(const unsigned char* p, Byte c) {
        const __m512i x0 = Load(p), x1 = Load(p + 64);
        return (EqK(x0, c, F) | EqK(x1, c, F) | ZeroLanes(_mm512_min_epu8(x0, x1))) == 0;
    }
    template <bool F>
    TEXT_SEARCH_OVERREAD static bool NoEq2(const unsigned char* p, Byte c) {
        return (EqK(Load(p), c, F) | EqK(Load(p + 64), c, F)) == 0;
    }
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static bool Quiet2F(const unsigned char* p, Byte c, const unsigned char* q, Byte f) {
        const __m512i x0 = Load(p), x1 = Load(p + 64);
        return (BothK<F, G>(x0, c, q, f) | BothK<F, G>(x1, c, q + 64, f) | ZeroLanes(_mm512_min_epu8(x0, x1))) == 0;
    }
    static constexpr bool kSecondFilter = true;
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static bool Quiet2FF(const unsigned char* p, Byte c, const unsigned char* q, Byte f,
                                              const unsigned char* r, Byte g) {
        const __m512i x0 = Load(p), x1 = Load(p + 64);
        const Mask k0 = AlsoK<G>(BothK<F, G>(x0, c, q, f), r, g);
        const Mask k1 = AlsoK<G>(BothK<F, G>(x1, c, q + 64, f), r + 64, g);
        return (k0 | k1 | ZeroLanes(_mm512_min_epu8(x0, x1))) == 0;
    }
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static bool NoEq2FF(const unsigned char* p, Byte c, const unsigned char* q, Byte f,
                                             const unsigned char* r, Byte g) {
        const Mask k0 = AlsoK<G>(BothK<F, G>(Load(p), c, q, f), r, g);
        const Mask k1 = AlsoK<G>(BothK<F, G>(Load(p + 64), c, q + 64, f), r + 64, g);
        return (k0 | k1) == 0;
    }
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static bool NoEq2F(const unsigned char* p, Byte c, const unsigned char* q, Byte f) {
        return (BothK<F, G>(Load(p), c, q, f) | BothK<F, G>(Load(p + 64), c, q + 64, f)) == 0;
    }
    TEXT_SEARCH_OVERREAD static bool NoZero2(const unsigned char* p) {
        return NoZeroLane(_mm512_min_epu8(Load(p), Load(p + 64)));
    }
    TEXT_SEARCH_OVERREAD static bool NoZero4(const unsigned char* p) {
        const __m512i m = _mm512_min_epu8(_mm512_min_epu8(Load(p), Load(p + 64)),
                                          _mm512_min_epu8(Load(p + 128), Load(p + 192)));
        return NoZeroLane(m);
    }
    static Mask LanesFrom(uintptr_t k) { return ~Mask(0) << k; }
    static Mask LanesUpTo(uintptr_t k) { return k == 63 ? ~Mask(0) : (Mask(2) << k) - 1; }
};

}  // namespace

const PathOps kAvx512Ops = MakeOps<Avx512>();

}  // namespace text_search

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
