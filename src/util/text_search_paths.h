// The block paths behind FindText and FindTextBackward. Each path lives in
// its own source file, compiled for its instruction set, and is only called
// once cpuFeatures says the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace text_search {

constexpr size_t kNotFound = SIZE_MAX;

struct PathOps {
    // 0-based index of the first occurrence starting at index start or later.
    // text and pattern are not empty; start is not past the text's NUL.
    size_t (*forward)(const unsigned char* text, const unsigned char* pattern, size_t start,
                      bool ignoreCase);
    // 0-based index of the last occurrence lying wholly within the first
    // limit bytes of text.
    size_t (*backward)(const unsigned char* text, const unsigned char* pattern, size_t limit,
                       bool ignoreCase);
    // The text's length, or limit when the text is at least that long.
    size_t (*boundedLength)(const unsigned char* text, size_t limit);
};

extern const PathOps kScalar64Ops;
extern const PathOps kSse2Ops;
extern const PathOps kAvx2Ops;
extern const PathOps kAvx512Ops;

}  // namespace text_search
