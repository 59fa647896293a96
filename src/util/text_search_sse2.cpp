// The 16-byte block path: SSE2 compares, one mask bit per byte.
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "util/text_search_paths.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif

#include "util/text_search_blocks.h"

namespace text_search {
namespace {

struct Sse2 {
    static constexpr uintptr_t kWidth = 16;
    static constexpr unsigned kLaneShift = 0;
    using Mask = uint32_t;
    using Byte = __m128i;

    TEXT_SEARCH_OVERREAD static __m128i Load(const unsigned char* p) {
        // _mm_load_si128 needs a 16-byte aligned address; EqU and LoadU are the ones that accept
        // unaligned addresses.
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    }
    // OR-ing 0x20 into every byte maps ASCII capitals to lower case, e.g. 0x41 to 0x61.
    static __m128i Fold(__m128i x) { return _mm_or_si128(x, _mm_set1_epi8(0x20)); }
    // Takes the top bit of each of the 16 bytes, so only the low 16 bits can be set.
    static Mask Bits(__m128i x) { return static_cast<Mask>(_mm_movemask_epi8(x)); }

    static Byte Splat(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
    template <bool F>
    TEXT_SEARCH_OVERREAD static Mask Eq(const unsigned char* p, Byte c) {
        // cmpeq gives 0xFF in lanes equal to the splatted byte and 0 elsewhere.
        return Bits(_mm_cmpeq_epi8(F ? Fold(Load(p)) : Load(p), c));
    }
    TEXT_SEARCH_OVERREAD static Mask EqU(const unsigned char* p, Byte c, bool fold) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return Bits(_mm_cmpeq_epi8(fold ? Fold(x) : x, c));
    }
    TEXT_SEARCH_OVERREAD static Mask Zero(const unsigned char* p) {
        return Bits(_mm_cmpeq_epi8(Load(p), _mm_setzero_si128()));
    }
    template <bool F>
    TEXT_SEARCH_OVERREAD static bool Quiet2(const unsigned char* p, Byte c) {
        const __m128i x0 = Load(p), x1 = Load(p + 16);
        const __m128i e = _mm_or_si128(_mm_cmpeq_epi8(F ? Fold(x0) : x0, c), _mm_cmpeq_epi8(F ? Fold(x1) : x1, c));
        // The unsigned minimum of the two blocks is zero in a lane when either block has a NUL
        // there, so one compare covers all 32 bytes. It uses the unfolded bytes because folding
        // turns a NUL into 0x20.
        const __m128i z = _mm_cmpeq_epi8(_mm_min_epu8(x0, x1), _mm_setzero_si128());
        return Bits(_mm_or_si128(e, z)) == 0;
    }
    template <bool F>
    TEXT_SEARCH_OVERREAD static bool NoEq2(const unsigned char* p, Byte c) {
        const __m128i x0 = Load(p), x1 = Load(p + 16);
        // Checks only for matches over 32 bytes; NULs are not looked for.
        return Bits(_mm_or_si128(_mm_cmpeq_epi8(F ? Fold(x0) : x0, c), _mm_cmpeq_epi8(F ? Fold(x1) : x1, c))) == 0;
    }
    TEXT_SEARCH_OVERREAD static bool NoZero2(const unsigned char* p) {
        // Uses the same minimum trick as Quiet2, for NULs alone.
        return Bits(_mm_cmpeq_epi8(_mm_min_epu8(Load(p), Load(p + 16)), _mm_setzero_si128())) == 0;
    }
    TEXT_SEARCH_OVERREAD static __m128i LoadU(const unsigned char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static __m128i Both(const unsigned char* p, Byte c, const unsigned char* q, Byte f) {
        const __m128i x = Load(p), y = LoadU(q);
        // Lanes where the aligned byte at p matches c and the byte at the same offset from q
        // matches f, each folded on its own.
        return _mm_and_si128(_mm_cmpeq_epi8(F ? Fold(x) : x, c), _mm_cmpeq_epi8(G ? Fold(y) : y, f));
    }
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static bool Quiet2F(const unsigned char* p, Byte c, const unsigned char* q, Byte f) {
        const __m128i e = _mm_or_si128(Both<F, G>(p, c, q, f), Both<F, G>(p + 16, c, q + 16, f));
        // NULs are checked in p's two blocks only, not in q's bytes.
        const __m128i z = _mm_cmpeq_epi8(_mm_min_epu8(Load(p), Load(p + 16)), _mm_setzero_si128());
        return Bits(_mm_or_si128(e, z)) == 0;
    }
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static bool NoEq2F(const unsigned char* p, Byte c, const unsigned char* q, Byte f) {
        return Bits(_mm_or_si128(Both<F, G>(p, c, q, f), Both<F, G>(p + 16, c, q + 16, f))) == 0;
    }
    TEXT_SEARCH_OVERREAD static bool NoZero4(const unsigned char* p) {
        // A tree of minimums folds 64 bytes into one block that has a zero lane exactly when some
        // byte is NUL.
        const auto m = _mm_min_epu8(_mm_min_epu8(Load(p), Load(p + 16)), _mm_min_epu8(Load(p + 32), Load(p + 48)));
        return Bits(_mm_cmpeq_epi8(m, _mm_setzero_si128())) == 0;
    }
    // Lanes k and above; bits past 15 are set too but match no movemask bit. k = 4 gives
    // 0xFFFFFFF0.
    static Mask LanesFrom(uintptr_t k) { return ~Mask(0) << k; }
    // Lanes 0 to k. The 32-bit Mask leaves room for k = 15, since (2 << 15) - 1 = 0xFFFF, so no
    // special case is needed.
    static Mask LanesUpTo(uintptr_t k) { return (Mask(2) << k) - 1; }
};

}  // namespace

// The same block code as the 8-byte path, instantiated over Sse2.
const PathOps kSse2Ops = MakeOps<Sse2>();

}  // namespace text_search

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
