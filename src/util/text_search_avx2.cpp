// The 32-byte block path: AVX2 compares, one mask bit per byte.
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "util/text_search_paths.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "util/text_search_blocks.h"

namespace text_search {
namespace {

// The block operations for 32-byte reads, from which MakeOps builds this path's routines; each
// Mask holds one bit per byte of a block, bit i for byte i, as _mm256_movemask_epi8 gives it.
struct Avx2 {
    static constexpr uintptr_t kWidth = 32;
    static constexpr unsigned kLaneShift = 0;
    using Mask = uint32_t;
    using Byte = __m256i;

    // An aligned load: p must be a multiple of 32, or the instruction faults. An aligned block
    // never crosses a page boundary, so reading a whole block around the NUL stays in its page.
    TEXT_SEARCH_OVERREAD static __m256i Load(const unsigned char* p) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    }
    // ORing 0x20 turns 'A' (0x41) into 'a' (0x61) and leaves 'a' as it is; it also merges
    // non-letter pairs such as '@' (0x40) and '`' (0x60).
    static __m256i Fold(__m256i x) { return _mm256_or_si256(x, _mm256_set1_epi8(0x20)); }
    static Mask Bits(__m256i x) { return static_cast<Mask>(_mm256_movemask_epi8(x)); }

    static Byte Splat(unsigned char c) { return _mm256_set1_epi8(static_cast<char>(c)); }
    template <bool F>
    TEXT_SEARCH_OVERREAD static Mask Eq(const unsigned char* p, Byte c) {
        return Bits(_mm256_cmpeq_epi8(F ? Fold(Load(p)) : Load(p), c));
    }
    TEXT_SEARCH_OVERREAD static Mask EqU(const unsigned char* p, Byte c, bool fold) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        return Bits(_mm256_cmpeq_epi8(fold ? Fold(x) : x, c));
    }
    TEXT_SEARCH_OVERREAD static Mask Zero(const unsigned char* p) {
        return Bits(_mm256_cmpeq_epi8(Load(p), _mm256_setzero_si256()));
    }
    template <bool F>
    TEXT_SEARCH_OVERREAD static bool Quiet2(const unsigned char* p, Byte c) {
        const __m256i x0 = Load(p), x1 = Load(p + 32);
        const __m256i e = _mm256_or_si256(_mm256_cmpeq_epi8(F ? Fold(x0) : x0, c), _mm256_cmpeq_epi8(F ? Fold(x1) : x1, c));
        // The unsigned minimum of the two blocks is zero only where either block holds a NUL, so
        // one compare checks all 64 bytes for the end of the text. Quiet2 is true only when
        // neither c nor the NUL appears.
        const __m256i z = _mm256_cmpeq_epi8(_mm256_min_epu8(x0, x1), _mm256_setzero_si256());
        return Bits(_mm256_or_si256(e, z)) == 0;
    }
    template <bool F>
    TEXT_SEARCH_OVERREAD static bool NoEq2(const unsigned char* p, Byte c) {
        const __m256i x0 = Load(p), x1 = Load(p + 32);
        return Bits(_mm256_or_si256(_mm256_cmpeq_epi8(F ? Fold(x0) : x0, c), _mm256_cmpeq_epi8(F ? Fold(x1) : x1, c))) == 0;
    }
    TEXT_SEARCH_OVERREAD static bool NoZero2(const unsigned char* p) {
        return Bits(_mm256_cmpeq_epi8(_mm256_min_epu8(Load(p), Load(p + 32)), _mm256_setzero_si256())) == 0;
    }
    TEXT_SEARCH_OVERREAD static __m256i LoadU(const unsigned char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static __m256i Both(const unsigned char* p, Byte c, const unsigned char* q, Byte f) {
        // The byte at p must match c and the byte at the same offset from q must match f. For q =
        // p + k, this tests a byte pair k apart in one step. Only p must be aligned.
        const __m256i x = Load(p), y = LoadU(q);
        return _mm256_and_si256(_mm256_cmpeq_epi8(F ? Fold(x) : x, c), _mm256_cmpeq_epi8(G ? Fold(y) : y, f));
    }
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static bool Quiet2F(const unsigned char* p, Byte c, const unsigned char* q, Byte f) {
        const __m256i e = _mm256_or_si256(Both<F, G>(p, c, q, f), Both<F, G>(p + 32, c, q + 32, f));
        const __m256i z = _mm256_cmpeq_epi8(_mm256_min_epu8(Load(p), Load(p + 32)), _mm256_setzero_si256());
        return Bits(_mm256_or_si256(e, z)) == 0;
    }
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static bool NoEq2F(const unsigned char* p, Byte c, const unsigned char* q, Byte f) {
        return Bits(_mm256_or_si256(Both<F, G>(p, c, q, f), Both<F, G>(p + 32, c, q + 32, f))) == 0;
    }
    TEXT_SEARCH_OVERREAD static bool NoZero4(const unsigned char* p) {
        // Four aligned loads test 128 bytes for a NUL, so p must be aligned and all 128 bytes
        // readable.
        const auto m = _mm256_min_epu8(_mm256_min_epu8(Load(p), Load(p + 32)), _mm256_min_epu8(Load(p + 64), Load(p + 96)));
        return Bits(_mm256_cmpeq_epi8(m, _mm256_setzero_si256())) == 0;
    }
    // Bits k..31, e.g. k = 3 gives 0xFFFFFFF8.
    static Mask LanesFrom(uintptr_t k) { return ~Mask(0) << k; }
    // Bits 0..k, e.g. k = 3 gives 0xF; for k = 31 the unsigned shift wraps to 0, and minus 1 gives
    // all 32 bits.
    static Mask LanesUpTo(uintptr_t k) { return (Mask(2) << k) - 1; }
};

}  // namespace

// ChooseOps picks this table only when cpuFeatures has kCpuAvx2 and no narrower path is forced.
const PathOps kAvx2Ops = MakeOps<Avx2>();

}  // namespace text_search

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
