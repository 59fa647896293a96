#include "http/header_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "name=value" for every line the reader gives, joined by "|".
std::string ReadAll(const Text& block) {
    std::string all;
    HeaderLineReader reader(block);
    HeaderField field;
    while (reader.Next(field)) {
        if (!all.empty()) all += "|";
        all += field.name + "=" + field.value;
    }
    return all;
}

TEST(HeaderLineReader, LinesOfABlock) {
    struct Case {
        std::string block;
        const char* lines;
    };
    const Case cases[] = {
        {"", ""},
        {"HTTP/1.1 200 OK\r\n", ""},  // a status line only
        {"HTTP/1.1 200 OK", ""},      // ... without its CR LF
        {"HTTP/1.1 200 Note: x\r\nA: 1\r\n", "A=1"},  // a colon in the reason is no header
        {"HTTP/1.1 301 Moved\r\nLocation: /x\r\n\r\n", "Location=/x"},
        {"Server: s\r\nContent-Length: 5\r\n", "Server=s|Content-Length=5"},  // no status line
        {"A: 1\r\nB: 2", "A=1|B=2"},                                            // no CR LF at the end
        {"A:\r\nB: \t \r\n", "A=|B="},                                          // empty values
        {"A:\t x y \t\r\n", "A=x y"},                                           // blanks trimmed, inner kept
        {"A: b: c\r\n", "A=b: c"},                                              // the first colon ends the name
        {"A : 1\r\n", "A =1"},                                                  // the name as it stands
        {"no colon\r\n\r\nA: 1\r\n\r\n", "A=1"},                                // lines without a colon skipped
        {"A: 1\r\nA: 2\r\n", "A=1|A=2"},                                        // repeated
        // A folded continuation is not joined; with a colon it is a line of
        // its own, its name beginning with white space.
        {"A: 1\r\n 2\r\nB: 3\r\n", "A=1|B=3"},
        {"A: 1\r\n\tX: 2\r\n", "A=1|\tX=2"},
        // Only CR LF ends a line: a lone CR or LF stays in it.
        {"A: 1\nB: 2\r\n", "A=1\nB: 2"},
        {"A: 1\rB: 2\r\n", "A=1\rB: 2"},
        // Bytes >= 0x80 are kept; a lead byte before CR LF does not join them.
        {"X-Name: \xD6\xD0\xCE\xC4\r\nY: \x81\r\nZ: 1\r\n", "X-Name=\xD6\xD0\xCE\xC4|Y=\x81|Z=1"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadAll(c.block), c.lines) << c.block;
    // A NUL inside a value stays: the whole value, not up to the NUL.
    EXPECT_EQ(ReadAll(std::string("A: 1\0 2\r\nB: 3\r\n", 15)), std::string("A=1\0 2|B=3", 10));
}

TEST(HeaderValues, EveryLineOfTheName) {
    struct Case {
        const char* block;
        const char* name;
        std::vector<Text> values;
    };
    const Case cases[] = {
        {"Set-Cookie: a=1\r\nX: y\r\nset-cookie: b=2\r\n", "Set-Cookie", {"a=1", "b=2"}},
        {"HTTP/1.1 200 OK\r\nCONTENT-ENCODING: gzip\r\n", "content-encoding", {"gzip"}},
        {"ETag: \"x\"\r\nETag: \r\n", "ETag", {"\"x\"", ""}},
        {"X-ETag: 1\r\nETags: 2\r\nETag 3\r\n", "ETag", {}},  // other names, no colon
        {"X: ETag: 1\r\n", "ETag", {}},                       // only inside a value
        {"A: 1\r\n ETag: 2\r\n", "ETag", {}},                 // a folded line is no header
        {"HTTP/1.1 200 ETag: 1\r\n", "ETag", {}},             // the status line is no header
        {"", "ETag", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(HeaderValues(c.block, c.name), c.values) << c.block;
}

TEST(SingleHeaderValue, ExactlyOne) {
    struct Case {
        const char* headers;
        const char* name;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"Content-Length: 5\r\nETag: \"x\"\r\n", "etag", true, "\"x\""},
        {"etag:\t \"x\" \t\r\n", "ETag", true, "\"x\""},
        {"ETag: \"x\"\r\nETag: \"y\"\r\n", "ETag", false, ""},  // two answers in one
        {"ETag: \"x\"\r\netag: \"x\"\r\n", "ETag", false, ""},  // even when they agree
        {"ETag: \"x\"\r\nETag:\r\n", "ETag", false, ""},        // an empty second counts
        {"X-ETag: \"x\"\r\n", "ETag", false, ""},
        {"ETag \"x\"\r\n", "ETag", false, ""},
        {"ETags: \"x\"", "ETag", false, ""},
        {"A: 1\r\nETag: \"last\"", "ETag", true, "\"last\""},  // no CR LF after the last line
        {"ETag: \"a\"\r\n \"b\"\r\n", "ETag", true, "\"a\""},   // a folded line adds nothing
        {"HTTP/1.1 206 Partial\r\nETag: \"p\"\r\n", "ETag", true, "\"p\""},
        {"Retry-After:\r\n", "Retry-After", true, ""},
        {"", "ETag", false, ""},
    };
    for (const Case& c : cases) {
        Text value = "before";
        EXPECT_EQ(SingleHeaderValue(c.headers, c.name, value), c.found) << c.headers;
        EXPECT_EQ(value, c.value) << c.headers;
    }
}

TEST(FirstHeaderValue, TheFirstOfTheName) {
    struct Case {
        const char* block;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"Host: a\r\nhost: b\r\n", "host", "a"},
        {"Connection:  Close \r\n", "connection", "Close"},
        {"Range: bytes=0-1\r\nIf-Range: \"e\"\r\n", "if-range", "\"e\""},
        {"Content-Length: 12", "content-length", "12"},
        {"X-Host: a\r\n", "host", ""},
        {"", "host", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FirstHeaderValue(c.block, c.name), c.value) << c.block;
}

}  // namespace
