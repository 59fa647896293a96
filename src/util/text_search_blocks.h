// The block-scanning searches, written once over a handful of block
// operations (a "lane set" type V) and instantiated by each path's source
// file for its own instruction set. Include it after the path's target
// pragma and after every other header, so that nothing but these
// internal-linkage templates is compiled for that instruction set.
//
// How a scan works: blocks are read at addresses aligned to their width, so
// a block never straddles two pages. A block is only read when the byte
// before it belongs to the text (no NUL seen yet), or when it is part of the
// text's known length; either way its page holds a byte of the text and is
// readable. Reading the rest of such a block, past the NUL, is safe for the
// processor but not for AddressSanitizer, hence kOverRead on every function
// that touches block memory. A forward search reads its first blocks one
// at a time (a short text ends there); then two blocks are read per loop
// turn, the pair aligned to twice the width, so it lies in one page too.
//
// The last occurrence in the whole text is found in one forward pass that
// records each block's last match and goes on, rather than by finding the
// end first and scanning back from it, which reads the text twice. Where
// matches turn out to be dense the pass hands over to the backward scan,
// which stops at the first match it meets from the end.
//
// V provides:
//   kWidth, kLaneShift (bit index >> kLaneShift = lane), Mask, Byte
//   Splat(c), Eq<Fold>(aligned, Byte), EqU(unaligned, Byte, fold), Zero(aligned)
//   Quiet2<Fold>(aligned, Byte) (no candidate and no NUL in two blocks),
//   Quiet2F<Fold, IC>(aligned, Byte, shifted, filter Byte) (the same, with
//   candidates thinned by the filter byte), NoEq2<Fold>, NoEq2F<Fold, IC>
//   (no candidate in two blocks), NoZero2 / NoZero4(aligned) (no NUL in two /
//   four blocks), LanesFrom(k), LanesUpTo(k)
// and optionally kSecondFilter = true with Quiet2FF<Fold, IC>(aligned, Byte,
// shifted, filter Byte, shifted2, filter2 Byte) and NoEq2FF (the same
// arguments): the quick tests with a second, fixed filter byte besides the
// moving one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "util/ascii.h"
#include "util/text_search_paths.h"

#define TEXT_SEARCH_OVERREAD __attribute__((no_sanitize_address))

namespace text_search {
namespace {

constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kPrefetchAhead = 512;
constexpr size_t kFarFilterOffset = 3072;  // a forward filter further out than this...
constexpr size_t kNearFilterOffset = 1024;  // ...is moved back to here
constexpr size_t kSecondFilterOffset = 31;  // the fixed second filter: the pattern's last byte, this far at most
constexpr unsigned kBusyPage = 2;  // slow pairs in a page that make the next one take the second filter
// The one-pass search for the last occurrence records every block that holds
// one and goes on; where occurrences come more often than one a page (after
// this many), it hands over to the scan from the text's end instead.
constexpr size_t kLastSlack = 8;
// A search reads its first blocks one at a time, up to this many bytes (and
// at most kShortBlocks blocks), before it takes the paired loops.
constexpr uintptr_t kShortBytes = 512;
constexpr unsigned kShortBlocks = 16;
// The 32-bit program keeps within its size budget: there the searches take
// the paired scans alone, without the short-text start and the one-pass
// last occurrence, speed work that adds some 20 KB of code for the four
// paths (the program's own texts are short: paths and list lines).
constexpr bool kCompact = sizeof(void*) < 8;
template <class V>
constexpr unsigned ShortBlocks() {
    return kShortBytes / V::kWidth < kShortBlocks ? kShortBytes / V::kWidth : kShortBlocks;
}

// Whether a path's quick tests take the second filter byte: worth it where
// wide blocks make the slow block path the cost that remains (running text,
// where the moving filter byte is often a frequent one, and the same
// near-miss keeps coming back).
template <class V, class = void>
struct SecondFilter : std::false_type {};
template <class V>
struct SecondFilter<V, std::void_t<decltype(V::kSecondFilter)>> : std::bool_constant<V::kSecondFilter> {};

inline bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

inline unsigned LowBit(uint32_t m) { return static_cast<unsigned>(__builtin_ctz(m)); }
inline unsigned LowBit(uint64_t m) { return static_cast<unsigned>(__builtin_ctzll(m)); }
inline unsigned HighBit(uint32_t m) { return 31u - static_cast<unsigned>(__builtin_clz(m)); }
inline unsigned HighBit(uint64_t m) { return 63u - static_cast<unsigned>(__builtin_clzll(m)); }

inline const unsigned char* At(uintptr_t address) {
    return reinterpret_cast<const unsigned char*>(address);
}
inline uintptr_t Address(const unsigned char* p) { return reinterpret_cast<uintptr_t>(p); }

inline size_t PatternLength(const unsigned char* p) {
    size_t n = 0;
    while (p[n]) ++n;
    return n;
}

// Compares the pattern with the text at t. Returns the pattern offset where
// the comparison stopped: at the pattern's NUL when it matched. The
// text's NUL never equals a pattern byte, so this never reads past it.
inline size_t Verify(const unsigned char* t, const unsigned char* p, bool ignoreCase) {
    size_t k = 0;
    for (; p[k]; ++k) {
        const unsigned char a = p[k], b = t[k];
        if (a != b) {
            if (!ignoreCase || (a | 0x20) != (b | 0x20) || !IsAsciiLetter(a)) return k;
        } else if (IsLead(a) && p[k + 1]) {
            ++k;  // the trail byte of a double-byte character never folds
            if (p[k] != t[k]) return k;
        }
    }
    return k;
}

// The run of lead bytes ending at the last checked candidate: [start, end)
// are all lead bytes and the byte before start is not (or start is 0).
// Candidates are checked in order, so a later count stops where an earlier
// one began, and a long double-byte run is walked once, not once per match.
struct LeadRun {
    size_t start = 0;
    size_t end = 0;
};

// An occurrence may start at i unless i is the trail byte of a double-byte
// character: an odd run of lead bytes directly before it.
inline bool OnBoundary(const unsigned char* t, size_t i, LeadRun& run) {
    if (i == 0 || t[i] < 0x40) return true;
    size_t k = i;
    while (k > 0 && IsLead(t[k - 1])) {
        if (k - 1 >= run.start && k - 1 < run.end) {
            k = run.start;
            break;
        }
        --k;
    }
    run.start = k;
    run.end = i;
    return ((i - k) & 1) == 0;
}

// The second byte a block's candidates must show before they are verified.
struct Filter {
    size_t offset = 0;  // 0: no filter (one-byte pattern)
    unsigned char byte = 0;

    void Set(const unsigned char* p, size_t at, bool ignoreCase) {
        offset = at;
        byte = static_cast<unsigned char>(ignoreCase ? p[at] | 0x20 : p[at]);
    }
};

template <class V>
struct Scan {
    const unsigned char* t;
    const unsigned char* p;
    bool ignoreCase;
    Filter filter;
    LeadRun run;
    size_t result = kNotFound;
    size_t found = 0;  // blocks in which Last found an occurrence

    Scan(const unsigned char* text, const unsigned char* pattern, bool ic)
        : t(text), p(pattern), ignoreCase(ic) {
        if (p[1]) filter.Set(p, 1, ic);
    }

    size_t Index(uintptr_t block, unsigned lane) const { return block + lane - Address(t); }

    // The candidates c of a block worth verifying: where the block holds the
    // NUL (z), those before it; where the text goes on, those that the
    // filter byte confirms.
    TEXT_SEARCH_OVERREAD typename V::Mask Thinned(uintptr_t block, typename V::Mask c, typename V::Mask z) const {
        using Mask = typename V::Mask;
        if (z) return c & ((z & (Mask(0) - z)) - 1);
        if (c && filter.offset) {
            // The shifted read may run past the NUL, but only within the page
            // of the byte after this block, which is part of the text.
            const uintptr_t last = block + filter.offset + V::kWidth - 1;
            if (last / kPage == (block + V::kWidth) / kPage)
                c &= V::EqU(At(block + filter.offset), V::Splat(filter.byte), ignoreCase);
        }
        return c;
    }

    // One block of the forward scan: candidates c, NULs z. True when the
    // search is over (found, or the text ended in this block).
    TEXT_SEARCH_OVERREAD bool Forward(uintptr_t block, typename V::Mask c, typename V::Mask z) {
        c = Thinned(block, c, z);
        size_t stoppedAt = 0;
        while (c) {
            const size_t i = Index(block, LowBit(c) >> V::kLaneShift);
            const size_t k = Verify(t + i, p, ignoreCase);
            if (!p[k]) {  // the whole pattern matched
                if (OnBoundary(t, i, run)) {
                    result = i;
                    return true;
                }
            } else {
                stoppedAt = k;
            }
            c &= c - 1;
        }
        if (stoppedAt) filter.Set(p, stoppedAt > kFarFilterOffset ? kNearFilterOffset : stoppedAt, ignoreCase);
        return z != 0;
    }

    // One block of the one-pass search for the last occurrence: as Forward,
    // but the candidates are taken from the highest lane down, the first
    // that matches is recorded (a later block's replaces it) and the scan
    // goes on. Overlapping occurrences need no care: the block's highest
    // match is its last start. True when the text ended in this block.
    TEXT_SEARCH_OVERREAD bool Last(uintptr_t block, typename V::Mask c, typename V::Mask z) {
        using Mask = typename V::Mask;
        c = Thinned(block, c, z);
        size_t stoppedAt = 0;
        while (c) {
            const unsigned bit = HighBit(c);
            const size_t i = Index(block, bit >> V::kLaneShift);
            const size_t k = Verify(t + i, p, ignoreCase);
            if (!p[k]) {
                if (OnBoundary(t, i, run)) {
                    result = i;
                    ++found;
                    break;
                }
            } else {
                stoppedAt = k;
            }
            c &= ~(Mask(1) << bit);
        }
        if (stoppedAt) filter.Set(p, stoppedAt > kFarFilterOffset ? kNearFilterOffset : stoppedAt, ignoreCase);
        return z != 0;
    }

    // One block of the backward scan, candidates from the highest lane down.
    // Every candidate's occurrence lies within the searched region.
    TEXT_SEARCH_OVERREAD bool Backward(uintptr_t block, typename V::Mask c, bool useFilter) {
        using Mask = typename V::Mask;
        if (c && useFilter && filter.offset)
            c &= V::EqU(At(block + filter.offset), V::Splat(filter.byte), ignoreCase);
        size_t stoppedAt = 0;
        while (c) {
            const unsigned bit = HighBit(c);
            const size_t i = Index(block, bit >> V::kLaneShift);
            const size_t k = Verify(t + i, p, ignoreCase);
            if (!p[k]) {  // the whole pattern matched
                if (OnBoundary(t, i, run)) {
                    result = i;
                    return true;
                }
            } else {
                stoppedAt = k;
            }
            c &= ~(Mask(1) << bit);
        }
        if (stoppedAt) filter.Set(p, stoppedAt, ignoreCase);
        return false;
    }
};

template <class V>
TEXT_SEARCH_OVERREAD size_t BoundedLength(const unsigned char* text, size_t limit) {
    constexpr uintptr_t W = V::kWidth;
    const uintptr_t t = Address(text);
    uintptr_t a = t & ~(W - 1);
    typename V::Mask z = V::Zero(At(a)) & V::LanesFrom(t - a);
    for (;;) {
        if (z) {
            const size_t n = a + (LowBit(z) >> V::kLaneShift) - t;
            return n < limit ? n : limit;
        }
        a += W;
        if (a - t >= limit) return limit;
        // Four blocks aligned to four times the width lie in one page too;
        // one NUL test for all four keeps the measuring pass short.
        if ((a & (4 * W - 1)) == 0) {
            __builtin_prefetch(At(a + kPrefetchAhead));
            if (V::NoZero4(At(a))) {
                a += 3 * W;  // the loop's own step adds the last block
                continue;
            }
        } else if ((a & W) == 0 && V::NoZero2(At(a))) {
            a += W;
            continue;
        }
        z = V::Zero(At(a));
    }
}

template <class V, bool Fold, bool IC>
TEXT_SEARCH_OVERREAD size_t BackwardScan(const unsigned char* text, const unsigned char* pattern, size_t limit,
                                         size_t known = 0);

// One block of a forward scan: the first occurrence, or (Last) the last one.
// True when the search is over.
template <bool Last, class S, class Mask>
inline bool ForwardBlock(S& s, uintptr_t block, Mask c, Mask z) {
    if constexpr (Last)
        return s.Last(block, c, z);
    else
        return s.Forward(block, c, z);
}

// Fold: the pattern's first byte is a letter compared without case; IC: the
// search ignores case (so the filter byte is compared without case too).
// Last: the text from start is searched for its last occurrence in one
// pass; where occurrences turn out to be dense, the search hands over to the
// scan from the end, which stops at the first it meets (the text before
// start is known to hold no NUL, and the scan from the end covers it too).
template <class V, bool Fold, bool IC, bool Last = false>
__attribute__((noinline)) TEXT_SEARCH_OVERREAD size_t ForwardScan(const unsigned char* text, const unsigned char* pattern,
                                                                  size_t start) {
    constexpr uintptr_t W = V::kWidth;
    Scan<V> s(text, pattern, IC);
    const typename V::Byte first = V::Splat(static_cast<unsigned char>(Fold ? pattern[0] | 0x20 : pattern[0]));
    // The first pair is the one holding position start, its lanes before
    // start masked off.
    using Mask = typename V::Mask;
    const uintptr_t from = Address(text) + start;
    uintptr_t a = from & ~(2 * W - 1);
    const uintptr_t skip = from - a;
    const Mask lead0 = skip < W ? V::LanesFrom(skip) : Mask(0);
    const Mask lead1 = skip < W ? ~Mask(0) : V::LanesFrom(skip - W);
    const Mask c0 = V::template Eq<Fold>(At(a), first) & lead0, z0 = V::Zero(At(a)) & lead0;
    const Mask c1 = V::template Eq<Fold>(At(a + W), first) & lead1, z1 = V::Zero(At(a + W)) & lead1;
    if ((c0 | z0) && ForwardBlock<Last>(s, a, c0, z0)) return s.result;
    if ((c1 | z1) && ForwardBlock<Last>(s, a + W, c1, z1)) return s.result;
    a += 2 * W;
    // The filter byte joins the quick test when its shifted read stays in
    // the pair's own page, which holds text and so is readable whatever the
    // pair turns out to contain: when the pair's offset in its page is at
    // most inPage.
    size_t offset = s.filter.offset;
    typename V::Byte filter = V::Splat(s.filter.byte);
    // The second filter byte: the pattern's last one (or the one at
    // kSecondFilterOffset), fixed for the rest of the scan once the first
    // crowded page asks for it (short texts never pay for finding it).
    // Patterns of fewer than three bytes have none beyond the moving one.
    constexpr bool kTwo = SecondFilter<V>::value;
    size_t offset2 = 0;
    bool haveOffset2 = false;
    typename V::Byte filter2 = first;
    auto limitFor = [&offset2](size_t off) {
        const size_t reach = off > offset2 ? off : offset2;
        return off && reach <= kPage - 2 * W ? static_cast<intptr_t>(kPage - 2 * W - reach) : intptr_t(-1);
    };
    intptr_t inPage = limitFor(offset);
    // The second filter costs loads and compares on every pair, so a page
    // takes it only when the page before sent pairs to the slow block path
    // at least kBusyPage times.
    uintptr_t counted = 0;
    unsigned slow = 0;
    bool busy = false;
    for (;;) {
        // Within one page, the pairs up to offset inPage take the filtered
        // test in a tight loop; the rest of the page takes the plain one.
        const uintptr_t page = a & ~(kPage - 1);
        if (kTwo && page != counted) {
            busy = slow >= kBusyPage;
            slow = 0;
            counted = page;
            if (busy && !haveOffset2) {
                haveOffset2 = true;
                size_t m = 0;
                while (m <= kSecondFilterOffset && pattern[m]) ++m;
                if (m >= 3) {
                    offset2 = m - 1;
                    filter2 = V::Splat(static_cast<unsigned char>(IC ? pattern[offset2] | 0x20 : pattern[offset2]));
                    inPage = limitFor(offset);
                }
            }
        }
        bool stopped = false;
        if (inPage >= 0) {
            const uintptr_t stop = page + static_cast<uintptr_t>(inPage);
            if constexpr (kTwo) {
                if (busy && offset2 && offset2 != offset) {
                    for (; a <= stop; a += 2 * W) {
                        __builtin_prefetch(At(a + kPrefetchAhead));
                        if (!V::template Quiet2FF<Fold, IC>(At(a), first, At(a + offset), filter, At(a + offset2),
                                                            filter2)) {
                            stopped = true;
                            break;
                        }
                    }
                }
            }
            for (; !stopped && a <= stop; a += 2 * W) {
                __builtin_prefetch(At(a + kPrefetchAhead));
                if (!V::template Quiet2F<Fold, IC>(At(a), first, At(a + offset), filter)) {
                    stopped = true;
                    break;
                }
            }
        }
        if (!stopped) {
            if (inPage >= 0 && (a & ~(kPage - 1)) != page) continue;  // a new page: filtered again
            __builtin_prefetch(At(a + kPrefetchAhead));
            if (V::template Quiet2<Fold>(At(a), first)) {
                a += 2 * W;
                continue;
            }
        }
        if (kTwo) ++slow;
        if (ForwardBlock<Last>(s, a, V::template Eq<Fold>(At(a), first), V::Zero(At(a)))) return s.result;
        const uintptr_t b = a + W;
        if (ForwardBlock<Last>(s, b, V::template Eq<Fold>(At(b), first), V::Zero(At(b)))) return s.result;
        a += 2 * W;
        if constexpr (Last) {
            // Every byte before a is text, so the scan from the end need not
            // measure it again.
            if (s.found > kLastSlack + (a - Address(text)) / kPage)
                return BackwardScan<V, Fold, IC>(text, pattern, SIZE_MAX, a - Address(text));
        }
        if (s.filter.offset != offset) {
            offset = s.filter.offset;
            filter = V::Splat(s.filter.byte);
            inPage = limitFor(offset);
        }
    }
}

// The first blocks of a forward search, one at a time with few values live:
// a short text (a header block, a path) ends here, and pays nothing for the
// long scan's set-up. A text that goes on is handed to ForwardScan at the
// first block not read yet. Last: as for ForwardScan (start is 0); the
// blocks read here keep their last occurrence for the case that the rest of
// the text has none.
template <class V, bool Fold, bool IC, bool Last = false>
TEXT_SEARCH_OVERREAD size_t ShortForward(const unsigned char* text, const unsigned char* pattern, size_t start) {
    constexpr uintptr_t W = V::kWidth;
    using Mask = typename V::Mask;
    Scan<V> s(text, pattern, IC);
    const typename V::Byte first = V::Splat(static_cast<unsigned char>(Fold ? pattern[0] | 0x20 : pattern[0]));
    const uintptr_t from = Address(text) + start;
    uintptr_t a = from & ~(W - 1);
    // Case-folded, a letter is a candidate in either case, and far more
    // blocks would go to the slow path: there the pattern's second byte is
    // compared in the same block first. Lane k stays a candidate only if
    // lane k + 1 holds that byte; the top lane's neighbour lies in the next
    // block, so the top lane always stays.
    const bool pairs = IC && pattern[1] != 0;
    const typename V::Byte second = V::Splat(static_cast<unsigned char>(pattern[1] | 0x20));
    const Mask lanes = V::LanesFrom(from - a);
    Mask c = V::template Eq<Fold>(At(a), first) & lanes, z = V::Zero(At(a)) & lanes;
    for (unsigned k = 1;; ++k) {
        if constexpr (IC) {
            if (pairs && c) c &= (V::template Eq<true>(At(a), second) >> (1u << V::kLaneShift)) | V::LanesFrom(W - 1);
        }
        if ((c | z) && ForwardBlock<Last>(s, a, c, z)) return s.result;
        a += W;
        if (k == ShortBlocks<V>()) {
            const size_t later = ForwardScan<V, Fold, IC, Last>(text, pattern, a - Address(text));
            return Last && later == kNotFound ? s.result : later;
        }
        c = V::template Eq<Fold>(At(a), first);
        z = V::Zero(At(a));
    }
}

// known: the first known bytes of the text are known to hold no NUL.
template <class V, bool Fold, bool IC>
TEXT_SEARCH_OVERREAD size_t BackwardScan(const unsigned char* text, const unsigned char* pattern, size_t limit,
                                         size_t known) {
    constexpr uintptr_t W = V::kWidth;
    Scan<V> s(text, pattern, IC);
    const size_t n = known < limit ? known + BoundedLength<V>(text + known, limit - known) : limit;
    const size_t m = PatternLength(pattern);
    if (m > n) return kNotFound;
    const typename V::Byte first = V::Splat(static_cast<unsigned char>(Fold ? pattern[0] | 0x20 : pattern[0]));
    const uintptr_t t = Address(text);
    const uintptr_t bottom = t & ~(W - 1);  // the block holding the text's start
    const uintptr_t last = t + (n - m);   // the latest start an occurrence can have
    // The first pair read is the one holding last; its lanes after last, and
    // any before the text, are masked off. Its upper block may lie wholly
    // after last, its lower one wholly before the text (same page still).
    using Mask = typename V::Mask;
    uintptr_t a = last & ~(2 * W - 1);
    const uintptr_t hi = a + W;
    Mask cHi = last >= hi ? V::template Eq<Fold>(At(hi), first) & V::LanesUpTo(last - hi) : Mask(0);
    Mask cLo = last >= hi ? ~Mask(0) : V::LanesUpTo(last - a);
    cLo &= a + W <= bottom ? Mask(0) : V::template Eq<Fold>(At(a), first);
    if (hi == bottom) cHi &= V::LanesFrom(t - hi);
    if (a == bottom) cLo &= V::LanesFrom(t - a);
    if (cHi && s.Backward(hi, cHi, false)) return s.result;
    if (cLo && s.Backward(a, cLo, false)) return s.result;
    if (a <= bottom) return kNotFound;
    size_t offset = s.filter.offset;
    typename V::Byte filter = V::Splat(s.filter.byte);
    // The second filter byte, taken in crowded stretches as forwards.
    constexpr bool kTwo = SecondFilter<V>::value;
    const size_t offset2 = kTwo && m >= 3 ? (m - 1 < kSecondFilterOffset ? m - 1 : kSecondFilterOffset) : 0;
    const typename V::Byte filter2 =
        V::Splat(static_cast<unsigned char>(IC ? pattern[offset2] | 0x20 : pattern[offset2]));
    uintptr_t counted = 0;
    unsigned slow = 0;
    bool busy = false;
    while (a > bottom) {
        if (a > bottom + 2 * W) {  // pairs above the text's first block
            // Below the first pair read, every shifted read ends inside the
            // searched region (the filter offsets are within the pattern).
            bool stopped = false, two = false;
            if constexpr (kTwo) {
                if ((a & ~(kPage - 1)) != counted) {
                    busy = slow >= kBusyPage;
                    slow = 0;
                    counted = a & ~(kPage - 1);
                }
                two = busy && offset && offset2 && offset2 != offset;
                while (two && a > bottom + 2 * W) {
                    __builtin_prefetch(At(a - kPrefetchAhead));
                    a -= 2 * W;
                    if (!V::template NoEq2FF<Fold, IC>(At(a), first, At(a + offset), filter, At(a + offset2), filter2)) {
                        stopped = true;
                        break;
                    }
                }
            }
            if (!two) {
                if (offset) {
                    while (a > bottom + 2 * W) {
                        __builtin_prefetch(At(a - kPrefetchAhead));
                        a -= 2 * W;
                        if (!V::template NoEq2F<Fold, IC>(At(a), first, At(a + offset), filter)) {
                            stopped = true;
                            break;
                        }
                    }
                } else {
                    while (a > bottom + 2 * W) {
                        __builtin_prefetch(At(a - kPrefetchAhead));
                        a -= 2 * W;
                        if (!V::template NoEq2<Fold>(At(a), first)) {
                            stopped = true;
                            break;
                        }
                    }
                }
            }
            if (!stopped) continue;
            if (kTwo) ++slow;
            if (s.Backward(a + W, V::template Eq<Fold>(At(a + W), first), true)) return s.result;
            if (s.Backward(a, V::template Eq<Fold>(At(a), first), true)) return s.result;
            if (s.filter.offset != offset) {
                offset = s.filter.offset;
                filter = V::Splat(s.filter.byte);
            }
            continue;
        }
        a -= W;
        Mask c = V::template Eq<Fold>(At(a), first);
        if (a == bottom) c &= V::LanesFrom(t - a);
        if (s.Backward(a, c, a != bottom)) return s.result;
    }
    return kNotFound;
}

// The entry points of one path.
template <class V>
size_t Forward(const unsigned char* text, const unsigned char* pattern, size_t start, bool ignoreCase) {
    if constexpr (kCompact) {
        if (!ignoreCase) return ForwardScan<V, false, false>(text, pattern, start);
        if (IsAsciiLetter(pattern[0])) return ForwardScan<V, true, true>(text, pattern, start);
        return ForwardScan<V, false, true>(text, pattern, start);
    } else {
        if (!ignoreCase) return ShortForward<V, false, false>(text, pattern, start);
        if (IsAsciiLetter(pattern[0])) return ShortForward<V, true, true>(text, pattern, start);
        return ShortForward<V, false, true>(text, pattern, start);
    }
}

// The whole text (limit SIZE_MAX) is searched in one forward pass: the scan
// from the end would first have to find the end, reading the text twice. A
// bounded search keeps the scan from its limit down, which needs only the
// length up to the limit.
template <class V>
size_t Backward(const unsigned char* text, const unsigned char* pattern, size_t limit, bool ignoreCase) {
    if constexpr (!kCompact) {
        if (limit == SIZE_MAX) {
            if (!ignoreCase) return ShortForward<V, false, false, true>(text, pattern, 0);
            if (IsAsciiLetter(pattern[0])) return ShortForward<V, true, true, true>(text, pattern, 0);
            return ShortForward<V, false, true, true>(text, pattern, 0);
        }
    }
    if (!ignoreCase) return BackwardScan<V, false, false>(text, pattern, limit);
    if (IsAsciiLetter(pattern[0])) return BackwardScan<V, true, true>(text, pattern, limit);
    return BackwardScan<V, false, true>(text, pattern, limit);
}

template <class V>
constexpr PathOps MakeOps() {
    return PathOps{&Forward<V>, &Backward<V>, &BoundedLength<V>};
}

}  // namespace
}  // namespace text_search
