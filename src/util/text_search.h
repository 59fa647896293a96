// Substring search over code-page-936 text, forwards and backwards, and the
// text between two markers. Positions are 1-based; -1 means not found.
//
// An occurrence never starts on the trail byte of a double-byte character.
// With ignoreCase only ASCII letters fold; the trail byte of a double-byte
// character in the pattern must match exactly. A pattern that ends in a lone
// lead byte matches that byte alone (every pattern the program uses is ASCII).
// The searches read in aligned blocks of 64, 32, 16 or 8 bytes chosen from
// the processor's features (AVX-512BW, AVX2, SSE2, plain 64-bit); they
// allocate nothing and never read past the memory page that holds the text's
// terminating NUL.
#pragma once

#include <climits>
#include <cstdint>

#include "util/text.h"

// Feature bits of cpuFeatures; 0 means detection has not run yet.
enum : uint32_t {
    kCpuDetected = 1u << 0,
    kCpuMmx = 1u << 8,
    kCpuSse = 1u << 9,
    kCpuSse2 = 1u << 10,
    kCpuAvx2 = 1u << 16,
    kCpuAvx512Bw = 1u << 17,  // AVX-512F and BW, the OS saving mask and 512-bit state
};
extern uint32_t cpuFeatures;
uint32_t DetectCpuFeatures();  // fills cpuFeatures when it is 0, returns it

// Which block path a search takes. Automatic follows cpuFeatures; the others
// exist so that tests and benchmarks can run every path on one machine.
// (Not "SearchPath": <windows.h> defines that name as a macro.)
enum class BlockPath { Automatic, Avx512, Avx2, Sse2, Scalar64 };
void ForceSearchPath(BlockPath path);  // process-wide; Automatic to undo
BlockPath ActiveSearchPath();          // the path a search takes now (never Automatic)

constexpr int kWholeText = INT_MAX;  // FindTextBackward's "before" when absent

int FindText(const char* text, const char* pattern, int from = 0, bool ignoreCase = false);
int FindTextBackward(const char* text, const char* pattern, int before = kWholeText,
                     bool ignoreCase = false);

inline int FindText(const Text& text, const Text& pattern, int from = 0, bool ignoreCase = false) {
    return FindText(text.c_str(), pattern.c_str(), from, ignoreCase);
}
inline int FindTextBackward(const Text& text, const Text& pattern, int before = kWholeText,
                            bool ignoreCase = false) {
    return FindTextBackward(text.c_str(), pattern.c_str(), before, ignoreCase);
}

// The bytes between the last occurrence of right and the nearest occurrence
// of left that ends before position r - 1 (r: where right starts).
Text TextBetween(const Text& text, const Text& left, const Text& right);
