#include <gtest/gtest.h>

#include "http/content_length.h"

namespace {

// Lengths past 32 bits must read as themselves: a product of 2 GiB and one
// byte more is refused by its announcement, not read until a time-out.
TEST(ParseContentLength, DigitsOnlyAnyWidth) {
    const struct {
        const char* value;
        bool ok;
        uint64_t length;
    } cases[] = {
        {"0", true, 0},
        {"1048576", true, 1048576},
        {" 42\t", true, 42},
        {"2147483649", true, 2147483649ull},
        {"4294967296", true, 4294967296ull},
        {"18446744073709551615", true, UINT64_MAX},
        {"99999999999999999999999", true, UINT64_MAX},  // saturates: over any cap
        {"", false, 0},
        {"  ", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {"12 34", false, 0},
        {"0x10", false, 0},
        {"5, 5", false, 0},
    };
    for (const auto& c : cases) {
        uint64_t length = 7;
        EXPECT_EQ(ParseContentLength(c.value, length), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(length, c.length) << c.value;
        }
    }
}

// Only a plain chunked transfer leaves the body's length to WinHTTP's
// framing; every other value keeps the Content-Length check.
TEST(IsPlainChunkedTransfer, OnlyTheOneTokenChunked) {
    const struct {
        const char* value;
        bool chunked;
    } cases[] = {
        {"chunked", true},
        {"Chunked", true},
        {"CHUNKED", true},
        {" chunked\t", true},
        {"", false},
        {"  ", false},
        {"identity", false},
        {"gzip", false},
        {"gzip, chunked", false},  // WinHTTP takes apart only a plain "chunked"
        {"chunked, gzip", false},
        {"chunked, chunked", false},
        {"chunked;q=1", false},
        {"chunk", false},
        {"xchunked", false},
        {"chunkedx", false},
        {"chun ked", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPlainChunkedTransfer(c.value), c.chunked) << '"' << c.value << '"';
}

}  // namespace
