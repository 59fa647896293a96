// The 8-byte block path: plain 64-bit arithmetic, one byte lane per 8 bits
// (the lane's flag is its top bit). Runs on every processor, including
// 32-bit ones, where the compiler splits each operation into two halves.
#include <cstddef>
#include <cstdint>

#include "util/text_search_blocks.h"

namespace text_search {
namespace {

// Eight text bytes per uint64_t block. The exact queries return a mask holding the top bit of each
// lane that qualifies. The Quiet, NoEq and NoZero checks only say whether any lane in their bytes
// qualifies.
struct Swar64 {
    static constexpr uintptr_t kWidth = 8;
    // The flag of lane k sits at bit 8k+7, and shifting that bit index right by 3 gives k.
    static constexpr unsigned kLaneShift = 3;
    using Mask = uint64_t;
    using Byte = uint64_t;

    static constexpr uint64_t kOnes = 0x0101010101010101ull;
    static constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    static constexpr uint64_t kHigh = 0x8080808080808080ull;
    static constexpr uint64_t kCase = 0x2020202020202020ull;

    // may_alias lets these types read char buffers without breaking strict aliasing; aligned(1) on
    // the second tells the compiler the address may be unaligned.
    typedef uint64_t __attribute__((may_alias)) Aligned;
    typedef uint64_t __attribute__((may_alias, aligned(1))) Unaligned;

    TEXT_SEARCH_OVERREAD static uint64_t Load(const unsigned char* p) {
        return *reinterpret_cast<const Aligned*>(p);
    }
    TEXT_SEARCH_OVERREAD static uint64_t LoadU(const unsigned char* p) {
        return *reinterpret_cast<const Unaligned*>(p);
    }
    // Top bit of every lane that is zero, exactly (no borrow between lanes).
    static Mask ZeroLanes(uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }
    // Non-zero when some lane is zero; cheaper, but only a yes/no answer.
    static uint64_t HasZero(uint64_t x) { return (x - kOnes) & ~x & kHigh; }

    // Multiplying by kOnes copies c into all eight lanes, e.g. 0x41 becomes 0x4141414141414141.
    static Byte Splat(unsigned char c) { return kOnes * c; }
    template <bool Fold>
    TEXT_SEARCH_OVERREAD static Mask Eq(const unsigned char* p, Byte c) {
        // XOR with the splatted byte zeroes exactly the matching lanes, which ZeroLanes then
        // flags. With Fold, OR-ing 0x20 first turns ASCII capitals into lower case, e.g. 'A'
        // (0x41) into 'a' (0x61).
        return ZeroLanes((Fold ? Load(p) | kCase : Load(p)) ^ c);
    }
    // Same as Eq, but LoadU lets p sit at any address and the fold is chosen at run time.
    TEXT_SEARCH_OVERREAD static Mask EqU(const unsigned char* p, Byte c, bool fold) {
        return ZeroLanes((fold ? LoadU(p) | kCase : LoadU(p)) ^ c);
    }
    TEXT_SEARCH_OVERREAD static Mask Zero(const unsigned char* p) { return ZeroLanes(Load(p)); }
    template <bool Fold>
    TEXT_SEARCH_OVERREAD static bool Quiet2(const unsigned char* p, Byte c) {
        const uint64_t x0 = Load(p), x1 = Load(p + 8);
        const uint64_t f0 = Fold ? x0 | kCase : x0, f1 = Fold ? x1 | kCase : x1;
        // NUL is tested on the raw words because a folded NUL lane would read 0x20 and be missed.
        // HasZero is enough since the check only asks whether the 16 bytes hold a match or a NUL,
        // not where.
        return (HasZero(x0) | HasZero(x1) | HasZero(f0 ^ c) | HasZero(f1 ^ c)) == 0;
    }
    template <bool Fold>
    TEXT_SEARCH_OVERREAD static bool NoEq2(const unsigned char* p, Byte c) {
        const uint64_t x0 = Load(p), x1 = Load(p + 8);
        const uint64_t f0 = Fold ? x0 | kCase : x0, f1 = Fold ? x1 | kCase : x1;
        // Only matches count here; NUL lanes are not looked for.
        return (HasZero(f0 ^ c) | HasZero(f1 ^ c)) == 0;
    }
    TEXT_SEARCH_OVERREAD static bool NoZero2(const unsigned char* p) {
        return (HasZero(Load(p)) | HasZero(Load(p + 8))) == 0;
    }
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static Mask Both(const unsigned char* p, Byte c, const unsigned char* q, Byte f) {
        const uint64_t x = Load(p), y = LoadU(q);
        // Flags lanes where the aligned byte at p equals c and the byte at the same offset from q,
        // read unaligned, equals f, each folded on its own.
        return ZeroLanes((F ? x | kCase : x) ^ c) & ZeroLanes((G ? y | kCase : y) ^ f);
    }
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static bool Quiet2F(const unsigned char* p, Byte c, const unsigned char* q, Byte f) {
        // Exact ZeroLanes masks are combined here, yet only zero or non-zero is tested over both
        // 8-byte halves, together with the NUL checks on p's words.
        return (Both<F, G>(p, c, q, f) | Both<F, G>(p + 8, c, q + 8, f) | HasZero(Load(p)) | HasZero(Load(p + 8))) == 0;
    }
    template <bool F, bool G>
    TEXT_SEARCH_OVERREAD static bool NoEq2F(const unsigned char* p, Byte c, const unsigned char* q, Byte f) {
        return (Both<F, G>(p, c, q, f) | Both<F, G>(p + 8, c, q + 8, f)) == 0;
    }
    TEXT_SEARCH_OVERREAD static bool NoZero4(const unsigned char* p) {
        // A yes/no answer for a NUL anywhere in 32 bytes.
        return (HasZero(Load(p)) | HasZero(Load(p + 8)) | HasZero(Load(p + 16)) | HasZero(Load(p + 24))) == 0;
    }
    // Lanes k and above, for k from 0 to 7; k = 3 gives 0xFFFFFFFFFF000000.
    static Mask LanesFrom(uintptr_t k) { return ~Mask(0) << (8 * k); }
    // Lanes 0 to k. k = 7 is handled apart because shifting a uint64_t by 64 is undefined; k = 2
    // gives (1 << 24) - 1 = 0x0000000000FFFFFF.
    static Mask LanesUpTo(uintptr_t k) { return k == 7 ? ~Mask(0) : (Mask(1) << (8 * k + 8)) - 1; }
};

}  // namespace

// MakeOps, from the included block header, builds this path's table from Swar64's members.
const PathOps kScalar64Ops = MakeOps<Swar64>();

}  // namespace text_search
