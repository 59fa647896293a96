// The searches on haystacks that do not favour them, next to the C
// library's strstr and, as the ceiling, memchr for a byte the haystack does
// not hold.
//
// Haystacks of 1 MiB: random lower-case letters, English-like text drawn
// from a vocabulary of a few hundred words and their inflections, HTML-like
// markup, and GBK text with the frequency skew of real Chinese; plus the
// 320-byte response header block the program really searches. Each case
// searches for several needles of one length (2, 8 or 32 bytes), all absent,
// one of them beginning with a pair (or, at 2 bytes, a byte) that is frequent
// in that haystack, so that a search whose first-byte filter happens to suit
// one needle cannot look good on that alone.
//
// Case names: <routine>/<haystack>_absent_n<len>, and memchr/<haystack>.
// Every case reports bytes of haystack per second (haystack size times the
// number of needles per iteration). bench/ratios.py turns runs into ratios.
//
// Cases with a needle that occurs, run forwards and backwards only (they show
// what a backward search costs where the forward one must go all the way
// too): <haystack>_last_n8, each 1 MiB haystack with an absent 8-byte needle
// written once near its end; paths_dense_n1, 1 MiB of Windows paths searched
// for a backslash, which every 64-byte block holds; path_dense_n1, the one
// path of a few dozen bytes in which the program really looks for the last
// backslash.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "util/text_search.h"

namespace {

constexpr size_t kMiB = 1 << 20;

struct Case {
    std::string name;  // <haystack>_absent_n<len>, or a present case's name
    const std::string* text;
    std::vector<std::string> needles;
    std::vector<std::string> flipped;  // the needles with their letters' case changed
    bool present = false;              // the needles occur in the text
};

std::string FlipCase(std::string s) {
    for (char& c : s)
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') c ^= 0x20;
    return s;
}

// Index into a list of n with a Zipf-like skew: item k about 1/(k+1) as
// often as item 0, as words and characters are in real text.
size_t Zipf(std::mt19937& rng, size_t n) {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    const size_t k = static_cast<size_t>(std::exp(u * std::log(static_cast<double>(n) + 1.0))) - 1;
    return k < n ? k : n - 1;
}

std::string RandomLetters(size_t size) {
    std::mt19937 rng(11);
    std::string s(size, 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

const char* const kWords[] = {
    "the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on", "not", "he",
    "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they", "you", "were", "their",
    "one", "all", "we", "can", "her", "has", "there", "been", "if", "more", "when", "will", "would", "who", "so",
    "no", "time", "people", "year", "way", "day", "man", "thing", "woman", "life", "child", "world", "school",
    "state", "family", "student", "group", "country", "problem", "hand", "part", "place", "case", "week",
    "company", "system", "program", "question", "work", "government", "number", "night", "point", "home",
    "water", "room", "mother", "area", "money", "story", "fact", "month", "lot", "right", "study", "book", "eye",
    "job", "word", "business", "issue", "side", "kind", "head", "house", "service", "friend", "father", "power",
    "hour", "game", "line", "end", "member", "law", "car", "city", "community", "name", "president", "team",
    "minute", "idea", "kid", "body", "information", "back", "parent", "face", "others", "level", "office", "door",
    "health", "person", "art", "war", "history", "party", "result", "change", "morning", "reason", "research",
    "girl", "guy", "moment", "air", "teacher", "force", "education", "foot", "boy", "age", "policy", "process",
    "music", "market", "sense", "nation", "plan", "college", "interest", "death", "experience", "effect", "use",
    "class", "control", "care", "field", "development", "role", "effort", "rate", "heart", "drug", "show",
    "leader", "light", "voice", "wife", "police", "mind", "price", "report", "decision", "son", "view",
    "relationship", "town", "road", "arm", "difference", "value", "building", "action", "model", "season",
    "society", "tax", "director", "position", "player", "record", "paper", "space", "ground", "form", "event",
    "official", "matter", "center", "couple", "site", "project", "activity", "star", "table", "need", "court",
    "American", "oil", "situation", "cost", "industry", "figure", "street", "image", "phone", "data", "picture",
    "practice", "piece", "land", "product", "doctor", "wall", "patient", "worker", "news", "test", "movie",
    "north", "love", "support", "technology", "step", "baby", "computer", "type", "attention", "film",
    "Republican", "tree", "source", "organization", "hair", "window", "evidence", "population", "site", "say",
    "make", "go", "know", "take", "see", "come", "think", "look", "want", "give", "find", "tell", "ask", "seem",
    "feel", "try", "leave", "call", "good", "new", "first", "last", "long", "great", "little", "own", "other",
    "old", "big", "high", "different", "small", "large", "next", "early", "young", "important", "few", "public",
    "bad", "same", "able", "through", "though", "three", "those", "then", "than", "them", "these", "thought",
};
const char* const kSuffixes[] = {"", "", "", "", "s", "ed", "ing", "ly", "er"};

std::string EnglishText(size_t size) {
    constexpr size_t kCount = sizeof kWords / sizeof *kWords;
    std::mt19937 rng(12);
    std::string s;
    bool sentenceStart = true;
    while (s.size() < size) {
        std::string w = kWords[Zipf(rng, kCount)];
        w += kSuffixes[rng() % (sizeof kSuffixes / sizeof *kSuffixes)];
        if (sentenceStart && w[0] >= 'a') w[0] = static_cast<char>(w[0] - 0x20);
        s += w;
        const unsigned r = rng() % 16;
        sentenceStart = r == 0;
        s += r == 0 ? ". " : r == 1 ? ", " : " ";
    }
    s.resize(size);
    return s;
}

std::string HtmlText(size_t size) {
    static const char* const tags[] = {"div", "span", "a", "p", "li", "td", "tr", "ul", "em", "strong"};
    static const char* const classes[] = {"item", "row", "col-md-4", "nav-link", "content", "title", "meta", "btn"};
    constexpr size_t kWordCount = sizeof kWords / sizeof *kWords;
    std::mt19937 rng(13);
    std::string s = "<!DOCTYPE html>\n<html><head><meta charset=\"gbk\"><title>Products</title></head><body>\n";
    while (s.size() < size) {
        const char* tag = tags[Zipf(rng, sizeof tags / sizeof *tags)];
        s += "<";
        s += tag;
        if (rng() % 2) {
            s += " class=\"";
            s += classes[rng() % (sizeof classes / sizeof *classes)];
            s += "\"";
        }
        if (tag[0] == 'a' && !tag[1]) s += " href=\"/products/" + std::to_string(rng() % 1000) + ".html\"";
        s += ">";
        for (unsigned k = rng() % 6; k > 0; --k) {
            s += kWords[Zipf(rng, kWordCount)];
            s += " ";
        }
        s += "</";
        s += tag;
        s += rng() % 4 ? ">" : ">\n";
    }
    s.resize(size);
    return s;
}

// Double-byte characters from the common GB2312 area (lead 0xB0-0xF7, trail
// 0xA1-0xFE) with a Zipf-like skew, "的" (B5 C4) the most frequent, and now
// and then an ASCII digit or punctuation mark.
std::string GbkCharacter(size_t k) {
    if (k == 0) return "\xb5\xc4";
    std::string c;
    c += static_cast<char>(0xB0 + (k * 7919) % 0x48);
    c += static_cast<char>(0xA1 + (k * 104729) % 0x5E);
    return c;
}
constexpr size_t kGbkCharacters = 3000;

std::string GbkText(size_t size) {
    std::mt19937 rng(14);
    std::string s;
    while (s.size() + 2 <= size) {
        if (rng() % 16 == 0) {
            s += "0123456789,.:;()"[rng() % 16];
            continue;
        }
        s += GbkCharacter(Zipf(rng, kGbkCharacters));
    }
    s.resize(size, ' ');
    return s;
}

// A needle of len bytes from the haystack's own alphabet: `start` and then
// bytes drawn by next(rng).
template <typename Next>
std::string Needle(std::string start, size_t len, unsigned seed, Next next) {
    std::mt19937 rng(seed);
    while (start.size() < len) start += next(rng);
    start.resize(len);
    return start;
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

struct Haystack {
    std::string name;
    std::string text;
};

// Windows paths one after another, as a list of installed files would hold
// them; a backslash every few bytes.
std::string PathsText(size_t size) {
    static const char* const dirs[] = {"RArade", "Program Files", "Users", "Zentari", "cache", "AppData", "Roaming"};
    std::mt19937 rng(15);
    std::string s;
    while (s.size() < size) {
        s += "C:";
        for (unsigned k = 1 + rng() % 4; k > 0; --k) {
            s += "\\";
            s += dirs[rng() % (sizeof dirs / sizeof *dirs)];
        }
        s += "\\file" + std::to_string(rng() % 1000) + ".exe\r\n";
    }
    s.resize(size);
    return s;
}

// The haystack with needle written over it ending `back` bytes before its
// end, behind a space, so that in GBK text it starts a character.
std::string WithNeedleNearEnd(std::string text, const std::string& needle, size_t back) {
    const size_t at = text.size() - back - needle.size();
    text.replace(at - 1, needle.size() + 1, " " + needle);
    return text;
}

const std::vector<Haystack>& Haystacks() {
    static const std::vector<Haystack> all = {
        {"random", RandomLetters(kMiB)},
        {"english", EnglishText(kMiB)},
        {"html", HtmlText(kMiB)},
        {"gbk", GbkText(kMiB)},
        {"headers", kHeaders},
    };
    return all;
}

std::vector<Case> MakeCases() {
    const auto& h = Haystacks();
    auto letter = [](std::mt19937& r) { return static_cast<char>('a' + r() % 26); };
    auto word = [](std::mt19937& r) {
        return std::string(kWords[r() % (sizeof kWords / sizeof *kWords)]) + " ";
    };
    auto gbk = [](std::mt19937& r) { return GbkCharacter(r() % kGbkCharacters); };
    auto markup = [](std::mt19937& r) {
        static const char* const parts[] = {"<section", " id=\"", "hero", "\">", "</section>", "<img src=\"", "x.png"};
        return std::string(parts[r() % 7]);
    };
    std::vector<Case> cases;
    auto add = [&](size_t haystack, size_t len, std::vector<std::string> needles) {
        Case c{h[haystack].name + "_absent_n" + std::to_string(len), &h[haystack].text, needles, {}};
        for (const auto& n : needles) c.flipped.push_back(FlipCase(n));
        cases.push_back(c);
    };
    // In random letters every pair occurs; 2-byte needles pair a letter
    // with a byte that never does.
    add(0, 2, {"e.", "q;", "x1"});
    add(0, 8, {Needle("", 8, 1, letter), Needle("", 8, 2, letter), Needle("", 8, 3, letter)});
    add(0, 32, {Needle("", 32, 4, letter), Needle("", 32, 5, letter), Needle("", 32, 6, letter)});
    // "e", "th", "</" and "的" are the frequent starts of their haystacks.
    add(1, 2, {"e;", "tQ", "sX"});
    add(1, 8, {"thx quip", Needle("", 8, 7, word), Needle("zebra ", 8, 8, word)});
    add(1, 32, {"the " + Needle("", 28, 9, word), Needle("", 32, 10, word), Needle("", 32, 11, word)});
    add(2, 2, {"<Q", "=!", "dZ"});
    add(2, 8, {"</tbody>", "<iframe ", "data-x=\""});
    add(2, 32, {"</" + Needle("", 30, 12, markup), Needle("", 32, 13, markup), Needle("<img", 32, 14, markup)});
    // A character that never occurs, behind the frequent lead byte of "的"
    // and two others.
    auto absentCharacter = [&](unsigned char lead) {
        for (int trail = 0xFE; trail >= 0xA1; --trail) {
            const std::string c{static_cast<char>(lead), static_cast<char>(trail)};
            if (h[3].text.find(c) == std::string::npos) return c;
        }
        std::abort();
    };
    add(3, 2, {absentCharacter(0xB5), absentCharacter(0xC1), absentCharacter(0xF7)});
    add(3, 8, {"\xb5\xc4" + Needle("", 6, 15, gbk), Needle("", 8, 16, gbk), Needle("", 8, 17, gbk)});
    add(3, 32, {"\xb5\xc4" + Needle("", 30, 18, gbk), Needle("", 32, 19, gbk), Needle("", 32, 20, gbk)});
    // "Co" begins three of the block's header names.
    add(4, 10, {"Set-Cookie", "Location: ", "Content-En"});
    // Present: one of the absent n8 needles (not the one with the frequent
    // start) written 100 bytes before the end of its large haystack, and the
    // backslashes of the paths.
    static std::vector<std::string> present;
    if (present.empty()) {
        present.reserve(8);
        for (size_t k = 0; k < 4; ++k)
            present.push_back(WithNeedleNearEnd(h[k].text, cases[3 * k + 1].needles[1], 100));
        present.push_back(PathsText(kMiB));
        present.push_back("C:\\Users\\operator\\AppData\\Roaming\\Zentari\\cache\\0123456789abcdef.bin");
    }
    const size_t absentCount = cases.size();
    for (size_t k = 0; k < 4; ++k)
        cases.push_back(Case{h[k].name + "_last_n8", &present[k], {cases[3 * k + 1].needles[1]}, {}, true});
    cases.push_back(Case{"paths_dense_n1", &present[4], {"\\"}, {}, true});
    cases.push_back(Case{"path_dense_n1", &present[5], {"\\"}, {}, true});
    for (size_t i = absentCount; i < cases.size(); ++i)
        for (const auto& n : cases[i].needles) cases[i].flipped.push_back(FlipCase(n));
    for (size_t i = 0; i < cases.size(); ++i)
        for (const std::string& n : cases[i].needles)
            if ((cases[i].text->find(n) != std::string::npos) != (i >= absentCount)) {
                std::fprintf(stderr, "a needle of %s %s its haystack\n", cases[i].name.c_str(),
                             i >= absentCount ? "is missing from" : "occurs in");
                std::abort();
            }
    return cases;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> all = MakeCases();
    return all;
}

bool Supported(BlockPath path) {
    const uint32_t f = DetectCpuFeatures();
    return !(path == BlockPath::Avx512 && !(f & kCpuAvx512Bw)) && !(path == BlockPath::Avx2 && !(f & kCpuAvx2)) &&
           !(path == BlockPath::Sse2 && !(f & kCpuSse2));
}

using Search = std::function<long(const char* text, const std::string& needle, const std::string& flipped)>;

void Register(const std::string& routine, size_t caseIndex, Search search, BlockPath path = BlockPath::Automatic) {
    benchmark::RegisterBenchmark((routine + "/" + Cases()[caseIndex].name).c_str(), [=](benchmark::State& state) {
        const Case& c = Cases()[caseIndex];
        if (!Supported(path)) {
            state.SkipWithError("processor lacks this path");
            return;
        }
        ForceSearchPath(path);
        const char* text = c.text->c_str();
        for (auto _ : state)
            for (size_t i = 0; i < c.needles.size(); ++i) benchmark::DoNotOptimize(search(text, c.needles[i], c.flipped[i]));
        ForceSearchPath(BlockPath::Automatic);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.needles.size() * c.text->size()));
    });
}

int RegisterAll() {
    const struct {
        const char* suffix;
        BlockPath path;
    } paths[] = {{"", BlockPath::Automatic},
                 {"_avx512", BlockPath::Avx512},
                 {"_avx2", BlockPath::Avx2},
                 {"_sse2", BlockPath::Sse2},
                 {"_scalar", BlockPath::Scalar64}};
    // Case by case, so that the routines a ratio compares run close together.
    for (size_t i = 0; i < Cases().size(); ++i) {
        if (Cases()[i].present) {
            Register("FindText", i, [](const char* t, const std::string& n, const std::string&) -> long {
                return FindText(t, n.c_str());
            });
            Register("FindTextBackward", i, [](const char* t, const std::string& n, const std::string&) -> long {
                return FindTextBackward(t, n.c_str());
            });
            continue;
        }
        for (const auto& p : paths)
            Register(std::string("FindText") + p.suffix, i,
                     [](const char* t, const std::string& n, const std::string&) -> long { return FindText(t, n.c_str()); },
                     p.path);
        Register("FindTextBackward", i, [](const char* t, const std::string& n, const std::string&) -> long {
            return FindTextBackward(t, n.c_str());
        });
        Register("FindText_icase", i, [](const char* t, const std::string&, const std::string& f) -> long {
            return FindText(t, f.c_str(), 0, true);
        });
        Register("strstr", i, [](const char* t, const std::string& n, const std::string&) -> long {
            return reinterpret_cast<long>(std::strstr(t, n.c_str()));
        });
    }
    for (const Haystack& h : Haystacks()) {
        const std::string* text = &h.text;
        benchmark::RegisterBenchmark(("memchr/" + h.name).c_str(), [text](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(std::memchr(text->data(), '\x01', text->size()));
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
        });
    }
    return 0;
}

const int registered = RegisterAll();

}  // namespace
