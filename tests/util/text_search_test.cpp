#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "util/text_search.h"
#include "util/text_search_reference.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// ---- Every block path in turn. ----

const char* PathName(BlockPath path) {
    switch (path) {
        case BlockPath::Avx512: return "Avx512";
        case BlockPath::Avx2: return "Avx2";
        case BlockPath::Sse2: return "Sse2";
        case BlockPath::Scalar64: return "Scalar64";
        default: return "Automatic";
    }
}

class BlockPathTest : public ::testing::TestWithParam<BlockPath> {
protected:
    void SetUp() override {
        const uint32_t f = DetectCpuFeatures();
        if ((GetParam() == BlockPath::Avx512 && !(f & kCpuAvx512Bw)) || (GetParam() == BlockPath::Avx2 && !(f & kCpuAvx2)) ||
            (GetParam() == BlockPath::Sse2 && !(f & kCpuSse2)))
            GTEST_SKIP() << "processor lacks " << PathName(GetParam());
        ForceSearchPath(GetParam());
        ASSERT_EQ(ActiveSearchPath(), GetParam());
    }
    void TearDown() override { ForceSearchPath(BlockPath::Automatic); }

    // Every way of calling both searches on one text against the reference.
    static void CheckAll(const char* text, const char* pattern, int n, bool quick = false) {
        const std::vector<int> froms = quick ? std::vector<int>{0, n / 2} : std::vector<int>{0, 1, 2, n / 2, n - 1, n, n + 1};
        const std::vector<int> befores =
            quick ? std::vector<int>{kWholeText, n / 2} : std::vector<int>{kWholeText, 0, 1, 2, n / 2, n, n + 1, n + 2};
        for (bool ic : {false, true}) {
            for (int from : froms) {
                ASSERT_EQ(FindText(text, pattern, from, ic), reference::Find(text, pattern, from, ic))
                    << Show(text, pattern) << " from=" << from << " ic=" << ic;
            }
            for (int before : befores) {
                ASSERT_EQ(FindTextBackward(text, pattern, before, ic), reference::FindBackward(text, pattern, before, ic))
                    << Show(text, pattern) << " before=" << before << " ic=" << ic;
            }
        }
    }
    static std::string Show(const char* text, const char* pattern) {
        auto hex = [](const char* s) {
            std::string out;
            for (; *s; ++s) {
                char b[4];
                std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*s));
                out += b;
            }
            return out;
        };
        return "text=" + hex(text) + " pattern=" + hex(pattern);
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, BlockPathTest,
                         ::testing::Values(BlockPath::Avx512, BlockPath::Avx2, BlockPath::Sse2, BlockPath::Scalar64),
                         [](const ::testing::TestParamInfo<BlockPath>& info) { return PathName(info.param); });

struct ForwardCase {
    const char* text;
    const char* pattern;
    int from;
    bool ignoreCase;
    int expected;
};

TEST_P(BlockPathTest, ForwardTable) {
    const ForwardCase cases[] = {
        {"abcabc", "bc", 0, false, 2},
        {"abcabc", "bc", 3, false, 5},
        {"abcabc", "bc", 6, false, -1},
        {"abc", "c", 3, false, 3},
        {"abc", "c", 4, false, -1},  // from past the end
        {"abcabc", "bc", -5, false, 2},
        {"abcabc", "bc", 1, false, 2},
        {"Set-Cookie: a=1", "set-cookie", 0, false, -1},
        {"Set-Cookie: a=1", "set-cookie", 0, true, 1},
        {"x[y", "{", 0, true, -1},  // only letters fold
        {"\x81\x41\x41", "A", 0, false, 3},  // the first A is a trail byte
        {"\x81\x41\x41", "a", 0, true, 3},
        {"\x81\x81\x41", "A", 0, false, 3},  // even run: a character of its own
        {"\x81\x81\x81\x41", "A", 0, false, -1},
        {"\x81\x81\x81\x41", "\x81\x41", 0, false, 3},
        {"\x81\x61", "\x81\x41", 0, true, -1},  // a trail byte never folds
        {"\x81\x3a", ":", 0, false, 2},         // bytes below 0x40 always start a unit
        {"ab", "abc", 0, false, -1},
        {"", "a", 0, false, -1},
        {"a", "", 0, false, -1},
        {"aaab", "aab", 0, false, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindText(c.text, c.pattern, c.from, c.ignoreCase), c.expected)
            << Show(c.text, c.pattern) << " from=" << c.from << " ic=" << c.ignoreCase;
    EXPECT_EQ(FindText(nullptr, "a"), -1);
    EXPECT_EQ(FindText("a", nullptr), -1);
    EXPECT_EQ(FindText(Text("ab\0cd", 5), "c"), -1);  // a Text ends at its first NUL
}

TEST_P(BlockPathTest, BackwardTable) {
    const ForwardCase cases[] = {
        {"abcabc", "bc", kWholeText, false, 5},
        {"abcabc", "bc", 7, false, 5},
        {"abcabc", "bc", 6, false, 2},  // the occurrence at 5 ends at 6
        {"abcabc", "bc", 1, false, -1},
        {"abcabc", "bc", -3, false, -1},
        {"abcabc", "BC", kWholeText, true, 5},
        {"\x81\x41\x41", "A", kWholeText, false, 3},
        {"\x41\x81\x41", "A", kWholeText, false, 1},
        {"a\\b\\c", "\\", kWholeText, false, 4},
        {"\x95\x5c" "a", "\\", kWholeText, false, -1},  // 0x5C as a trail byte is no backslash
        {"ab", "abc", kWholeText, false, -1},
        {"", "a", kWholeText, false, -1},
        {"a", "", kWholeText, false, -1},
        // Overlapping occurrences: the one that starts last.
        {"aaaa", "aa", kWholeText, false, 3},
        {"aaa", "aa", kWholeText, false, 2},
        {"abababa", "aba", kWholeText, false, 5},
        {"abababa", "ABA", kWholeText, true, 5},
        {"aaaa", "aa", 4, false, 2},
        // A last start whose occurrence would run past the end.
        {"abcab", "abc", kWholeText, false, 1},
        {"abcabcab", "abcab", kWholeText, false, 4},
        // The last byte match sits on a trail byte; an earlier one counts.
        {"A\x81" "A", "A", kWholeText, false, 1},
        {"A\x82\x41\x82\x41", "A", kWholeText, false, 1},
        {"aA\x81" "a", "a", kWholeText, true, 2},
        {"\x81\x81" "A\x81" "A", "A", kWholeText, false, 3},
        // A before beyond the text's end is the whole text.
        {"abcabc", "bc", 100, false, 5},
        {"abcabc", "bc", kWholeText - 1, false, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindTextBackward(c.text, c.pattern, c.from, c.ignoreCase), c.expected)
            << Show(c.text, c.pattern) << " before=" << c.from << " ic=" << c.ignoreCase;
}

// The whole-text backward search goes forwards through the text and keeps
// the last occurrence it meets. Around every block boundary of every path:
// the last occurrence in the upper or lower block of a pair, one whose
// start is the top lane of a block, a partial one cut off by the text's end,
// and a later byte match on a trail byte that must not replace it.
TEST_P(BlockPathTest, LastOccurrenceAroundBlockEdges) {
    std::vector<char> buffer(512 + 128);
    const struct {
        const char* pattern;
        const char* tail;  // what follows the occurrence up to the end
        int later;         // how far after the occurrence the last one starts
    } cases[] = {
        {"ab", "", 0},
        {"ab", "xa", 0},               // a cut-off start after it
        {"abc", "ab", 0},              // the text ends inside a second occurrence
        {"aa", "a", 1},                // overlapping: the last one starts a byte further on
        {"A", "\x81" "A", 0},           // the later A is a trail byte
        {"\\", "\x95\x5c", 0},        // so is the later backslash
        {"Set-Cookie", "\r\nX", 0},
    };
    for (size_t offset : {size_t(0), size_t(1), size_t(63)}) {
        for (const auto& c : cases) {
            for (size_t at = 0; at < 300; ++at) {
                char* text = buffer.data() + offset;
                std::string s(at, 'x');
                s += c.pattern;
                s += c.tail;
                std::memcpy(text, s.c_str(), s.size() + 1);
                const int want = reference::FindBackward(text, c.pattern, kWholeText, false);
                ASSERT_EQ(want, static_cast<int>(at) + 1 + c.later) << s;
                ASSERT_EQ(FindTextBackward(text, c.pattern), want) << Show(text, c.pattern) << " offset=" << offset;
                ASSERT_EQ(FindTextBackward(text, c.pattern, kWholeText, true),
                          reference::FindBackward(text, c.pattern, kWholeText, true))
                    << Show(text, c.pattern) << " offset=" << offset;
            }
        }
    }
}

// Occurrences in every block (a backslash in a list of paths) make the
// whole-text search hand over to the scan from the end; where they stop,
// start late, or give way to a long stretch without any, or a trail byte
// 0x5C comes last, the answer must be the reference's.
TEST_P(BlockPathTest, DenseOccurrencesMatchReference) {
    std::string paths;
    while (paths.size() < 20000) paths += "C:\\RArade\\cache\\x.exe;";
    const std::string plain(9000, 'q');
    const struct {
        std::string text;
        const char* pattern;
    } cases[] = {
        {paths, "\\"},
        {paths + "\x95\x5c", "\\"},
        {paths + plain, "\\"},
        {plain + paths, "\\"},
        {plain + paths + plain, "\\"},
        {plain + paths.substr(0, 300) + plain, "\\"},
        {paths + plain + "\\", "\\"},
        {paths, "x.exe;"},
        {paths, "X.EXE;C"},
        {std::string(20000, 'a'), "aa"},
        {std::string(20000, 'a') + plain, "aaa"},
    };
    for (const auto& c : cases) {
        for (bool ic : {false, true}) {
            ASSERT_EQ(FindTextBackward(c.text.c_str(), c.pattern, kWholeText, ic),
                      reference::FindBackward(c.text.c_str(), c.pattern, kWholeText, ic))
                << c.pattern << " size=" << c.text.size() << " ic=" << ic;
        }
        const int n = static_cast<int>(c.text.size());
        for (int before : {n / 2, n, n + 1})
            ASSERT_EQ(FindTextBackward(c.text.c_str(), c.pattern, before),
                      reference::FindBackward(c.text.c_str(), c.pattern, before, false))
                << c.pattern << " size=" << n << " before=" << before;
    }
}

// Random texts over an alphabet rich in the bytes the rules care about:
// lead bytes, letters in both cases, "[" / "{" (0x20 apart but not letters),
// 0x40 / 0x3F around the boundary threshold, 0x80 and 0xFF (never lead).
TEST_P(BlockPathTest, GeneratedTextsMatchReference) {
    static const unsigned char alphabet[] = {'a', 'b', 'A', 'B', 'z', 'Z', '[', '{', '@', '?', ':',
                                             0x80, 0x81, 0x82, 0xFE, 0xFF, 0x41, 0x61, 0x5C};
    std::mt19937 rng(1234);
    std::vector<char> buffer(4096 + 128);
    for (int round = 0; round < 1500; ++round) {
        const int n = static_cast<int>(rng() % (round < 1000 ? 80 : 600));
        const size_t offset = rng() % 128;  // every alignment against a pair of the widest blocks
        char* text = buffer.data() + offset;
        const int kinds = 2 + static_cast<int>(rng() % (sizeof alphabet - 2));
        for (int i = 0; i < n; ++i) {
            if (rng() % 8 == 0) {  // a double-byte run
                for (int k = static_cast<int>(rng() % 6); k > 0 && i < n; --k) text[i++] = static_cast<char>(0x81 + rng() % 4);
                if (i >= n) break;
            }
            text[i] = static_cast<char>(alphabet[rng() % kinds]);
        }
        text[n] = '\0';
        for (int q = 0; q < 4; ++q) {
            std::string pattern;
            if (n > 0 && q < 3) {  // a piece of the text, sometimes with its case flipped
                const int at = static_cast<int>(rng() % n);
                const int len = 1 + static_cast<int>(rng() % (q == 2 ? 40 : 4));
                pattern.assign(text + at, text + std::min(n, at + len));
                if (rng() % 2)
                    for (char& ch : pattern)
                        if (std::isalpha(static_cast<unsigned char>(ch)) && rng() % 2) ch ^= 0x20;
            } else {
                for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) pattern += static_cast<char>(alphabet[rng() % kinds]);
            }
            CheckAll(text, pattern.c_str(), n);
            const std::string right = n > 0 ? std::string(1, text[rng() % n]) : "x";
            ASSERT_EQ(TextBetween(text, pattern, right), reference::Between(text, pattern.c_str(), right.c_str()))
                << Show(text, pattern.c_str()) << " right=" << right;
        }
    }
}

// Long texts take the paired-block loops, the filter byte and its moves;
// the long pattern fails far out (beyond 3072 bytes) again and again.
TEST_P(BlockPathTest, LongTextsMatchReference) {
    std::mt19937 rng(99);
    const std::string prefix(3100, 'x');
    std::string text;
    for (int i = 0; i < 3; ++i) text += prefix + static_cast<char>('a' + i);
    text += std::string(rng() % 7, 'q') + prefix + "Y" + std::string(300, 'p') + "\x81\x81" + "Y";
    const int n = static_cast<int>(text.size());
    for (const std::string& pattern : {prefix + "Y", prefix + "y", prefix + "c", std::string("xxa"), std::string("Y"),
                                       std::string("pY")})
        CheckAll(text.c_str(), pattern.c_str(), n, true);

    std::string words;
    while (words.size() < 20000) {
        words += (rng() % 3 == 0) ? "\xd6\xd0\xce\xc4" : "Header-Name: value; ";
        words += static_cast<char>('a' + rng() % 26);
    }
    for (const char* pattern : {"header-name: valuez", "\xce\xc4H", "zz", "e; h", "\xd0\xce"})
        CheckAll(words.c_str(), pattern, static_cast<int>(words.size()));
}

// Pages crowded with near misses make the forward scan add a second filter
// byte (the pattern's last) to its quick tests; near misses that fail at
// alternating offsets keep moving the first filter byte too. The one real
// occurrence, at every position across a few pairs of blocks, must still
// be found, in both halves of a pair and with either filter set, forwards
// and (from the far end, through the crowd) backwards.
TEST_P(BlockPathTest, CrowdedPagesStillFindTheOccurrence) {
    const std::string pattern = "abcdefgH";
    std::string base;
    for (int i = 0; base.size() < 3 * 4096; ++i) base += i % 2 ? "abQdefgH.." : "abcdefgX..";
    std::vector<char> buffer(base.size() + 1 + 64);
    for (size_t shift : {size_t(0), size_t(37)}) {
        char* text = buffer.data() + shift;
        for (size_t at = 4096; at < 4096 + 700; ++at) {
            std::memcpy(text, base.data(), base.size());
            text[base.size()] = '\0';
            std::memcpy(text + at, pattern.data(), pattern.size());
            const int want = reference::Find(text, pattern.c_str(), 0, false);
            ASSERT_EQ(FindText(text, pattern.c_str()), want) << "at=" << at << " shift=" << shift;
            ASSERT_EQ(FindText(text, "ABCDEFGh", 0, true), want) << "at=" << at << " shift=" << shift;
            ASSERT_EQ(FindTextBackward(text, pattern.c_str()), reference::FindBackward(text, pattern.c_str(), kWholeText, false))
                << "at=" << at << " shift=" << shift;
        }
    }
}

// A text whose every candidate matches but sits on a trail byte: counting
// the lead-byte run afresh for each one would take quadratic time.
TEST_P(BlockPathTest, LongDoubleByteRunIsCountedOnce) {
    std::string text = "\x81";
    for (int i = 0; i < 1000000; ++i) text += "\x82\x81";
    EXPECT_EQ(FindText(text, "\x82\x81"), -1);
    EXPECT_EQ(FindTextBackward(text, "\x82\x81"), -1);
    text[0] = 'A';  // now every run before a candidate is even
    EXPECT_EQ(FindText(text, "\x82\x81"), 2);
    EXPECT_EQ(FindTextBackward(text, "\x82\x81"), static_cast<int>(text.size()) - 1);
}

// ---- Texts that end right before (or start right after) an unreadable page. ----

class GuardedPages {
public:
    GuardedPages() {
#ifdef _WIN32
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        page_ = si.dwPageSize;
        base_ = static_cast<char*>(VirtualAlloc(nullptr, 3 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        if (base_) {
            VirtualProtect(base_, page_, PAGE_NOACCESS, &old);
            VirtualProtect(base_ + 2 * page_, page_, PAGE_NOACCESS, &old);
        }
#else
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
        if (base_) {
            mprotect(base_, page_, PROT_NONE);
            mprotect(base_ + 2 * page_, page_, PROT_NONE);
        }
#endif
    }
    ~GuardedPages() {
#ifdef _WIN32
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
#else
        if (base_) munmap(base_, 3 * page_);
#endif
    }
    char* begin() const { return base_ + page_; }  // the readable page
    char* end() const { return base_ + 2 * page_; }
    bool ok() const { return base_ != nullptr; }

private:
    size_t page_ = 0;
    char* base_ = nullptr;
};

TEST_P(BlockPathTest, TextsAtPageEdgesNeverFault) {
    GuardedPages pages;
    ASSERT_TRUE(pages.ok());
    std::mt19937 rng(7);
    // Up to past two 256-byte groups, the widest path's measuring step.
    for (int n = 0; n <= 520; ++n) {
        for (int variant = 0; variant < 4; ++variant) {
            // Either the NUL is the page's last byte, or the text is its first.
            char* text = variant % 2 ? pages.begin() : pages.end() - n - 1;
            for (int i = 0; i < n; ++i) text[i] = variant < 2 ? "ab\x81zA"[rng() % 5] : 'a';
            text[n] = '\0';
            // Patterns that are absent, long, or match at the very end: the
            // scans and the filter byte run right up to the guard page. The
            // all-"a" texts fail verification far out, which moves the filter
            // byte to offset 35 and its shifted reads towards the page's end.
            const std::string tail = n ? std::string(text + n - std::min(n, 3), text + n) : "";
            // "a" in the all-"a" texts: an occurrence in every block, up to
            // the guard page.
            for (std::string pattern : {std::string("Q"), std::string("a"), std::string("aq"), std::string(n + 5, 'a'),
                                        tail, std::string(35, 'a') + "q",
                                        std::string(n > 0 ? text : "a", std::min(n, 40))}) {
                if (pattern.empty()) continue;
                CheckAll(text, pattern.c_str(), n);
            }
        }
    }
}

// ---- Which path runs. ----

TEST(CpuFeatures, DetectedOnceWithConsistentBits) {
    const uint32_t f = DetectCpuFeatures();
    EXPECT_EQ(cpuFeatures, f);
    EXPECT_TRUE(f & kCpuDetected);
#if defined(__x86_64__)
    // Every x86-64 processor has MMX, SSE and SSE2.
    EXPECT_EQ(f & (kCpuMmx | kCpuSse | kCpuSse2), kCpuMmx | kCpuSse | kCpuSse2);
#endif
    EXPECT_EQ((f & kCpuAvx2) != 0, __builtin_cpu_supports("avx2") != 0);
    // The C library's own check also asks the OS for the mask and ZMM state.
    EXPECT_EQ((f & kCpuAvx512Bw) != 0, __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"));
    if (f & kCpuAvx512Bw) {
        EXPECT_TRUE(f & kCpuAvx2);
    }
    if (f & kCpuSse2) {
        EXPECT_TRUE(f & kCpuSse);
    }
    if (f & kCpuSse) {
        EXPECT_TRUE(f & kCpuMmx);
    }
    EXPECT_EQ(DetectCpuFeatures(), f);
}

// The searches keep their choice of path, but a word set back to 0 still
// makes the next search detect again.
TEST(CpuFeatures, SearchAfterResetDetectsAgain) {
    const uint32_t f = DetectCpuFeatures();
    EXPECT_EQ(FindText("abc", "c"), 3);
    cpuFeatures = 0;
    EXPECT_EQ(FindTextBackward("abc", "a"), 1);
    EXPECT_EQ(cpuFeatures, f);
    cpuFeatures = 0;
    EXPECT_EQ(FindText("abc", "c", 2), 3);
    EXPECT_EQ(cpuFeatures, f);
}

// Automatic takes the widest path the processor has; a forced path is taken
// when the processor has it, and otherwise the widest one it does have. The
// searches keep the path they chose; forcing another one replaces it at once.
TEST(CpuFeatures, DispatchTakesTheWidestPathAvailable) {
    const uint32_t f = DetectCpuFeatures();
    const BlockPath widest = f & kCpuAvx512Bw ? BlockPath::Avx512
                             : f & kCpuAvx2   ? BlockPath::Avx2
                             : f & kCpuSse2   ? BlockPath::Sse2
                                              : BlockPath::Scalar64;
    const struct {
        BlockPath forced;
        bool available;
    } cases[] = {
        {BlockPath::Automatic, false},
        {BlockPath::Avx512, (f & kCpuAvx512Bw) != 0},
        {BlockPath::Avx2, (f & kCpuAvx2) != 0},
        {BlockPath::Sse2, (f & kCpuSse2) != 0},
        {BlockPath::Scalar64, true},
    };
    for (const auto& c : cases) {
        ForceSearchPath(c.forced);
        EXPECT_EQ(ActiveSearchPath(), c.available ? c.forced : widest) << PathName(c.forced);
    }
    ForceSearchPath(BlockPath::Automatic);
}

// ---- Text between two markers. ----

TEST(TextBetween, Table) {
    struct Case {
        const char* text;
        const char* left;
        const char* right;
        const char* expected;
    } cases[] = {
        {"/a/b/0123abcd.exe", "/", ".", "0123abcd"},
        {"a/b/.x", "/", ".", "b/"},  // the slash directly before the dot is passed over
        {"x/y.z/w.v", "/", ".", "w"},
        {"/a/b/x.exe", "/", "#", ""},  // right marker missing
        {"abc.exe", "/", ".", ""},     // left marker missing
        {"/.exe", "/", ".", ""},       // only a left marker that touches the right one
        {"", "/", ".", ""},
        {"/a.b", "", ".", ""},
        {"/a.b", "/", "", ""},
        {"<<x>>", "<<", ">>", "x"},
        {"\xb8\x2f" "a/x.y", "/", ".", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextBetween(c.text, c.left, c.right), c.expected) << c.text << " " << c.left << " " << c.right;
}

}  // namespace
