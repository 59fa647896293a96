#include <gtest/gtest.h>

#include "http/content_coding.h"

namespace {

// Only one gzip or deflate layer can be undone; anything else is a body that
// is not the file, and an absent or identity coding is the file as stored.
TEST(ClassifyContentCoding, OneGzipOrDeflateLayerOrNone) {
    const struct {
        const char* headers;
        ContentCoding coding;
    } cases[] = {
        {"", ContentCoding::Identity},
        {"Content-Length: 5\r\nServer: x\r\n", ContentCoding::Identity},
        {"Content-Encoding: identity\r\n", ContentCoding::Identity},
        {"Content-Encoding: \r\n", ContentCoding::Identity},
        {"Content-Encoding: gzip\r\n", ContentCoding::Compressed},
        {"content-encoding:DEFLATE", ContentCoding::Compressed},  // last line without CR LF
        {"Server: a\r\nCONTENT-ENCODING:  Gzip \t\r\nContent-Length: 9\r\n", ContentCoding::Compressed},
        {"Content-Encoding: identity, gzip\r\n", ContentCoding::Compressed},
        {"Content-Encoding: br\r\n", ContentCoding::Other},
        {"Content-Encoding: x-gzip\r\n", ContentCoding::Other},
        {"Content-Encoding: compress\r\n", ContentCoding::Other},
        {"Content-Encoding: gzip, deflate\r\n", ContentCoding::Other},  // two layers
        {"Content-Encoding: gzip\r\nContent-Encoding: gzip\r\n", ContentCoding::Other},
        {"Content-Encoding: gzip\r\nContent-Encoding: br\r\n", ContentCoding::Other},
        {"Content-Encodings: br\r\nX-Content-Encoding: br\r\n", ContentCoding::Identity},  // other names
        {"X-Note: Content-Encoding: br\r\n", ContentCoding::Identity},  // only in a value
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(ClassifyContentCoding(c.headers)), static_cast<int>(c.coding))
            << '"' << c.headers << '"';
    }
}

}  // namespace
