// The searches on the haystacks they are measured on, each block path
// forced in turn, next to the C library's and the standard library's.
// Case names are <routine>/<haystack>; every case reports bytes per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "util/text_search.h"

namespace {

constexpr size_t kMiB = 1 << 20;

struct Haystack {
    std::string name;
    std::string text;
    std::string needle;       // absent from text
    std::string foldedNeedle;  // the needle with its letters' case changed (for the case-folding searches)
};

std::string FlipCase(std::string s) {
    for (char& c : s)
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') c ^= 0x20;
    return s;
}

// Lower-case words, spaces and punctuation, like running text or a log.
std::string AsciiText(size_t size) {
    static const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
                                  "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et",
                                  "dolore", "magna", "aliqua", "enim", "ad", "minim", "veniam", "quis",
                                  "nostrud", "exercitation", "ullamco", "laboris", "nisi", "aliquip", "ex", "ea",
                                  "commodo", "consequat", "duis", "aute", "irure", "in", "reprehenderit", "velit"};
    std::mt19937 rng(1);
    std::string s;
    while (s.size() < size) {
        s += words[rng() % (sizeof words / sizeof *words)];
        s += rng() % 12 == 0 ? ", " : " ";
    }
    s.resize(size);
    return s;
}

// Mostly double-byte characters (lead 0xB0-0xF7, trail 0xA1-0xFE, the
// common GB2312 area), with an ASCII digit or punctuation now and then.
std::string GbkText(size_t size) {
    std::mt19937 rng(2);
    std::string s;
    while (s.size() + 2 <= size) {
        if (rng() % 16 == 0) {
            s += "0123456789,.:;()"[rng() % 16];
            continue;
        }
        s += static_cast<char>(0xB0 + rng() % 0x48);
        s += static_cast<char>(0xA1 + rng() % 0x5E);
    }
    s.resize(size, ' ');
    return s;
}

std::string GbkNeedle(size_t bytes) {
    std::mt19937 rng(3);
    std::string s;
    while (s.size() < bytes) {
        s += static_cast<char>(0xB0 + rng() % 0x48);
        s += static_cast<char>(0xA1 + rng() % 0x5E);
    }
    return s;
}

// A response header block of the size the program really searches.
const char kHeaders[] =
    "HTTP/1.1 200 OK\r\n"
    "Date: Sat, 12 Dec 2026 10:00:00 GMT\r\n"
    "Content-Type: text/html; charset=gbk\r\n"
    "Content-Length: 48213\r\n"
    "Connection: keep-alive\r\n"
    "Cache-Control: no-cache, no-store, must-revalidate\r\n"
    "Last-Modified: Fri, 11 Dec 2026 08:12:45 GMT\r\n"
    "ETag: \"5f3a-bc41e2\"\r\n"
    "Accept-Ranges: bytes\r\n"
    "Vary: Accept-Encoding\r\n"
    "Server: nginx\r\n\r\n";

const Haystack& Get(const std::string& name) {
    static const Haystack all[] = {
        {"ascii_absent_n8", AsciiText(kMiB), "quod sit", FlipCase("quod sit")},
        {"ascii_absent_n32", AsciiText(kMiB), "quod erat demonstrandum, ut dixi",
         FlipCase("quod erat demonstrandum, ut dixi")},
        {"gbk_absent_n8", GbkText(kMiB), GbkNeedle(8), GbkNeedle(8)},
        {"gbk_absent_n32", GbkText(kMiB), GbkNeedle(32), GbkNeedle(32)},
        {"short_headers", kHeaders, "Set-Cookie", FlipCase("Set-Cookie")},
    };
    static const bool absent = [] {
        for (const auto& h : all)
            if (h.text.find(h.needle) != std::string::npos || h.text.size() < h.needle.size()) return false;
        return true;
    }();
    if (!absent) {
        std::fprintf(stderr, "a needle occurs in its haystack\n");
        std::abort();
    }
    for (const auto& h : all)
        if (h.name == name) return h;
    std::abort();
}

const char* kHaystacks[] = {"ascii_absent_n8", "ascii_absent_n32", "gbk_absent_n8", "gbk_absent_n32", "short_headers"};

bool Supported(BlockPath path) {
    const uint32_t f = DetectCpuFeatures();
    return !(path == BlockPath::Avx2 && !(f & kCpuAvx2)) && !(path == BlockPath::Sse2 && !(f & kCpuSse2));
}

template <typename Search>
void Run(benchmark::State& state, const Haystack& h, Search search) {
    for (auto _ : state) benchmark::DoNotOptimize(search(h));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(h.text.size()));
}

void Register(const std::string& routine, const char* haystack, std::function<long(const Haystack&)> search,
              BlockPath path = BlockPath::Automatic) {
    benchmark::RegisterBenchmark((routine + "/" + haystack).c_str(), [=](benchmark::State& state) {
        const Haystack& h = Get(haystack);
        if (!Supported(path)) {
            state.SkipWithError("processor lacks this path");
            return;
        }
        ForceSearchPath(path);
        Run(state, h, search);
        ForceSearchPath(BlockPath::Automatic);
    });
}

int RegisterAll() {
    const struct {
        const char* suffix;
        BlockPath path;
    } paths[] = {{"avx2", BlockPath::Avx2}, {"sse2", BlockPath::Sse2}, {"scalar", BlockPath::Scalar64}};
    for (const char* hay : kHaystacks) {
        for (const auto& p : paths)
            Register(std::string("FindText_") + p.suffix, hay,
                     [](const Haystack& h) -> long { return FindText(h.text.c_str(), h.needle.c_str()); }, p.path);
        for (const auto& p : paths)
            Register(std::string("FindTextBackward_") + p.suffix, hay,
                     [](const Haystack& h) -> long { return FindTextBackward(h.text.c_str(), h.needle.c_str()); },
                     p.path);
        for (const auto& p : paths)
            Register(std::string("FindText_icase_") + p.suffix, hay,
                     [](const Haystack& h) -> long {
                         return FindText(h.text.c_str(), h.foldedNeedle.c_str(), 0, true);
                     },
                     p.path);
        Register("strstr", hay, [](const Haystack& h) -> long {
            return reinterpret_cast<long>(std::strstr(h.text.c_str(), h.needle.c_str()));
        });
        Register("memmem", hay, [](const Haystack& h) -> long {
            return reinterpret_cast<long>(memmem(h.text.data(), h.text.size(), h.needle.data(), h.needle.size()));
        });
        Register("strcasestr", hay, [](const Haystack& h) -> long {
            return reinterpret_cast<long>(strcasestr(h.text.c_str(), h.foldedNeedle.c_str()));
        });
        Register("string_view_find", hay, [](const Haystack& h) -> long {
            return static_cast<long>(std::string_view(h.text).find(h.needle));
        });
        Register("string_view_rfind", hay, [](const Haystack& h) -> long {
            return static_cast<long>(std::string_view(h.text).rfind(h.needle));
        });
        Register("memchr", hay, [](const Haystack& h) -> long {
            return reinterpret_cast<long>(std::memchr(h.text.data(), '\x01', h.text.size()));
        });
    }
    return 0;
}

const int registered = RegisterAll();

}  // namespace
