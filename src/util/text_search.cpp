#include "util/text_search.h"

#include <climits>
#include <cstring>

#include <cpuid.h>

#include "util/text_search_paths.h"

// Written by the first search and then only read. Threads that detect at the
// same moment store the same value; the relaxed atomic accesses keep that
// race harmless for the compiler too.
uint32_t cpuFeatures = 0;

namespace {

int forcedPath = static_cast<int>(BlockPath::Automatic);
// The path's operations as Chosen() last gave them; null until the first
// search and again after ForceSearchPath. A search costs a few nanoseconds
// on a header block, so the choice is not made afresh for every call.
const text_search::PathOps* chosenOps = nullptr;

uint32_t ReadXcr0() {
    uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return eax;
}

// Each test runs only when the ones before it succeeded.
uint32_t Detect() {
    uint32_t features = kCpuDetected;
    unsigned maxLeaf, ebx, ecx, edx;
    if (!__get_cpuid(0, &maxLeaf, &ebx, &ecx, &edx) || maxLeaf == 0) return features;
    unsigned eax;
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    if (!(edx & (1u << 23))) return features;
    features |= kCpuMmx;
    if (!(edx & (1u << 24)) || !(edx & (1u << 25))) return features;
    features |= kCpuSse;
    if (!(edx & (1u << 26))) return features;
    features |= kCpuSse2;
    // AVX2 needs the operating system to save the XMM and YMM state.
    if (!(ecx & (1u << 27))) return features;
    const uint32_t xcr0 = ReadXcr0();
    if ((xcr0 & 6u) != 6u) return features;
    // Leaf 7 only when the processor has it: a leaf above the highest one
    // returns another leaf's data, not zeros.
    if (maxLeaf < 7 || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) || !(ebx & (1u << 5))) return features;
    features |= kCpuAvx2;
    // AVX-512F (bit 16) and BW (bit 30), and the OS saving the opmask,
    // upper-ZMM and high-ZMM state (XCR0 bits 5, 6, 7) besides XMM and YMM:
    // without that state a 512-bit instruction faults even on a processor
    // that has it.
    const uint32_t zmmState = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
    if ((ebx & (1u << 16)) && (ebx & (1u << 30)) && (xcr0 & zmmState) == zmmState) features |= kCpuAvx512Bw;
    return features;
}

// The path a search takes. A forced path the processor lacks falls back to
// the best one it has, so forcing never leads to an illegal instruction.
BlockPath Chosen() {
    uint32_t f = __atomic_load_n(&cpuFeatures, __ATOMIC_RELAXED);
    if (f == 0) f = DetectCpuFeatures();
    const auto path = static_cast<BlockPath>(__atomic_load_n(&forcedPath, __ATOMIC_RELAXED));
    // The widest the processor has, then no wider than the forced path.
    int rank = f & kCpuAvx512Bw ? 3 : f & kCpuAvx2 ? 2 : f & kCpuSse2 ? 1 : 0;
    switch (path) {
        case BlockPath::Avx2: rank = rank < 2 ? rank : 2; break;
        case BlockPath::Sse2: rank = rank < 1 ? rank : 1; break;
        case BlockPath::Scalar64: rank = 0; break;
        default: break;
    }
    static const BlockPath byRank[] = {BlockPath::Scalar64, BlockPath::Sse2, BlockPath::Avx2, BlockPath::Avx512};
    return byRank[rank];
}

__attribute__((noinline)) const text_search::PathOps& ChooseOps() {
    const text_search::PathOps* ops;
    switch (Chosen()) {
        case BlockPath::Avx512: ops = &text_search::kAvx512Ops; break;
        case BlockPath::Avx2: ops = &text_search::kAvx2Ops; break;
        case BlockPath::Sse2: ops = &text_search::kSse2Ops; break;
        default: ops = &text_search::kScalar64Ops; break;
    }
    __atomic_store_n(&chosenOps, ops, __ATOMIC_RELAXED);
    return *ops;
}

// The cached choice holds while cpuFeatures does: a word set back to 0 is
// detected again by the next search.
inline const text_search::PathOps& Ops() {
    const text_search::PathOps* ops = __atomic_load_n(&chosenOps, __ATOMIC_RELAXED);
    if (__builtin_expect(ops != nullptr && __atomic_load_n(&cpuFeatures, __ATOMIC_RELAXED) != 0, 1)) return *ops;
    return ChooseOps();
}

// Positions are ints; an index that does not fit is reported as not found
// rather than as a wrapped-around position.
int ToPosition(size_t index) {
    if (index == text_search::kNotFound || index >= static_cast<size_t>(INT_MAX)) return -1;
    return static_cast<int>(index) + 1;
}

}  // namespace

uint32_t DetectCpuFeatures() {
    uint32_t f = __atomic_load_n(&cpuFeatures, __ATOMIC_RELAXED);
    if (f == 0) {
        f = Detect();
        __atomic_store_n(&cpuFeatures, f, __ATOMIC_RELAXED);
    }
    return f;
}

// Meant for tests and benchmarks, between searches: a search running on
// another thread at the same moment may keep the path chosen before.
void ForceSearchPath(BlockPath path) {
    __atomic_store_n(&forcedPath, static_cast<int>(path), __ATOMIC_RELAXED);
    __atomic_store_n(&chosenOps, static_cast<const text_search::PathOps*>(nullptr), __ATOMIC_RELAXED);
}

// The path the searches really take: the cached choice, not a fresh one.
BlockPath ActiveSearchPath() {
    const text_search::PathOps* ops = &Ops();
    return ops == &text_search::kAvx512Ops ? BlockPath::Avx512
           : ops == &text_search::kAvx2Ops ? BlockPath::Avx2
           : ops == &text_search::kSse2Ops ? BlockPath::Sse2
                                           : BlockPath::Scalar64;
}

int FindText(const char* text, const char* pattern, int from, bool ignoreCase) {
    const text_search::PathOps& ops = Ops();
    if (!text || !pattern || !*text || !*pattern) return -1;
    auto t = reinterpret_cast<const unsigned char*>(text);
    auto p = reinterpret_cast<const unsigned char*>(pattern);
    size_t start = 0;
    if (from > 1) {
        const size_t need = static_cast<size_t>(from);
        if (ops.boundedLength(t, need) < need) return -1;
        start = need - 1;
    }
    return ToPosition(ops.forward(t, p, start, ignoreCase));
}

int FindTextBackward(const char* text, const char* pattern, int before, bool ignoreCase) {
    const text_search::PathOps& ops = Ops();
    if (!text || !pattern || !*text || !*pattern || before <= 1) return -1;
    auto t = reinterpret_cast<const unsigned char*>(text);
    auto p = reinterpret_cast<const unsigned char*>(pattern);
    const size_t limit = before == kWholeText ? SIZE_MAX : static_cast<size_t>(before) - 1;
    return ToPosition(ops.backward(t, p, limit, ignoreCase));
}

Text TextBetween(const Text& text, const Text& left, const Text& right) {
    const size_t leftLength = std::strlen(left.c_str());
    if (!text[0] || leftLength == 0 || !right[0]) return Text();
    const int r = FindTextBackward(text, right);
    if (r < 0) return Text();
    const int l = FindTextBackward(text, left, r - 1);
    if (l < 0) return Text();
    // The left marker ends before r - 1, so at least one byte lies between.
    const size_t begin = static_cast<size_t>(l - 1) + leftLength;
    return text.substr(begin, static_cast<size_t>(r - 1) - begin);
}
