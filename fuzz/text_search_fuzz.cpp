// Differential fuzzing of the substring searches: every block path the
// processor has, forwards and backwards, with and without case folding, with
// from / before, against the plain reference. The text is placed so that its
// NUL is the last byte before an unreadable page (or so that it starts a
// page), where an over-reaching block read would fault at once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/text_search.h"
#include "util/text_search_reference.h"

namespace {

struct GuardedPage {
    size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* page = nullptr;  // readable, between two PROT_NONE pages
    GuardedPage() {
        void* p = mmap(nullptr, 3 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        page = static_cast<char*>(p) + size;
        mprotect(page - size, size, PROT_NONE);
        mprotect(page + size, size, PROT_NONE);
    }
};

void Fail(const char* what, BlockPath path, int arg, bool ic, int got, int want) {
    std::fprintf(stderr, "%s differs: path %d arg %d ignoreCase %d: got %d, reference %d\n", what,
                 static_cast<int>(path), arg, ic, got, want);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static GuardedPage guarded;
    if (size < 6) return 0;
    const bool ic = data[0] & 1;
    const bool atPageStart = data[0] & 2;
    const int from = static_cast<int16_t>(data[1] | data[2] << 8);
    const int before = static_cast<int16_t>(data[3] | data[4] << 8);
    size_t patternLength = data[5];
    data += 6;
    size -= 6;
    if (patternLength > size) patternLength = size;
    const std::string pattern(reinterpret_cast<const char*>(data), patternLength);
    size_t textLength = size - patternLength;
    if (textLength > guarded.size - 1) textLength = guarded.size - 1;
    char* text = atPageStart ? guarded.page : guarded.page + guarded.size - 1 - textLength;
    std::memcpy(text, data + patternLength, textLength);
    text[textLength] = '\0';

    const uint32_t features = DetectCpuFeatures();
    for (BlockPath path : {BlockPath::Avx512, BlockPath::Avx2, BlockPath::Sse2, BlockPath::Scalar64}) {
        if (path == BlockPath::Avx512 && !(features & kCpuAvx512Bw)) continue;
        if (path == BlockPath::Avx2 && !(features & kCpuAvx2)) continue;
        if (path == BlockPath::Sse2 && !(features & kCpuSse2)) continue;
        ForceSearchPath(path);
        const char* p = pattern.c_str();
        int got, want;
        if ((got = FindText(text, p, from, ic)) != (want = reference::Find(text, p, from, ic)))
            Fail("FindText", path, from, ic, got, want);
        if ((got = FindText(text, p)) != (want = reference::Find(text, p, 0, false)))
            Fail("FindText", path, 0, false, got, want);
        if ((got = FindTextBackward(text, p, before, ic)) != (want = reference::FindBackward(text, p, before, ic)))
            Fail("FindTextBackward", path, before, ic, got, want);
        if ((got = FindTextBackward(text, p, kWholeText, ic)) !=
            (want = reference::FindBackward(text, p, kWholeText, ic)))
            Fail("FindTextBackward", path, kWholeText, ic, got, want);
    }
    ForceSearchPath(BlockPath::Automatic);
    return 0;
}
