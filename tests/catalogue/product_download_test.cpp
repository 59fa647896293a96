/*
 * Checks a product's download bookkeeping through its pure parts, with no network: the
 * Content-Range, Retry-After and HTTP date parsers, the ProductDownload state machine driven try
 * by try, the resume record kept beside a partial file, and the partial file names. Each try runs
 * in a fixed order. StartTry gives the headers to send and JudgeHead judges the answer's status
 * and head. MayKeep and Kept count the body, and FinishTry returns Done, Retry with a pause, or
 * Stop. Play replays scripted tries in that order, so each scenario reads as the server's answers
 * and the decisions expected from them.
 */
#include "catalogue/product_download.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ProductDownloadHeaders, ContentRange) {
    struct Case {
        const char* value;
        bool valid;
        // The fields expected on success; they are ignored when valid is false.
        uint64_t first, last, complete;
    };
    const Case cases[] = {
        {"bytes 0-99/100", true, 0, 99, 100},
        {"bytes 40-99/100", true, 40, 99, 100},
        {"BYTES 5-5/6", true, 5, 5, 6},
        {"bytes 0-0/1", true, 0, 0, 1},
        {"bytes 10-9/100", false, 0, 0, 0},               // first after last
        {"bytes 0-100/100", false, 0, 0, 0},              // last past the end
        {"bytes */100", false, 0, 0, 0},                  // unsatisfied form: no range
        {"bytes 0-99/*", false, 0, 0, 0},                 // unknown length
        {"bytes -1-99/100", false, 0, 0, 0},              // negative
        {"bytes 0--99/100", false, 0, 0, 0},
        {"bytes 0-99/100 ", false, 0, 0, 0},              // trailing garbage
        {"bytes  0-99/100", false, 0, 0, 0},
        {"bytes0-99/100", false, 0, 0, 0},
        {"items 0-99/100", false, 0, 0, 0},
        {"bytes 0-99", false, 0, 0, 0},
        {"bytes 0x10-99/100", false, 0, 0, 0},
        {"bytes 0-18446744073709551615/18446744073709551616", false, 0, 0, 0},  // past 64 bits
        {"bytes 0-999999999999999999/9999999999999999999", false, 0, 0, 0},     // 19 digits
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ContentRange range;
        // ASSERT_EQ ends the test at the first wrong verdict, so the field checks below never read
        // a range from a failed parse.
        ASSERT_EQ(ParseContentRange(c.value, range), c.valid) << c.value;
        if (c.valid) {
            EXPECT_EQ(range.first, c.first) << c.value;
            EXPECT_EQ(range.last, c.last) << c.value;
            EXPECT_EQ(range.complete, c.complete) << c.value;
        }
    }
}

// Retry-After takes whole seconds or an IMF-fixdate measured from now, and the pause in
// milliseconds is clamped to 0..60000. For example, "7" gives 7000, "3600" gives 60000, a date 10
// s ahead gives 10000 and a date already past gives 0. The two older date forms fail, as do a zone
// other than GMT, an impossible day or hour, and an unknown weekday.
TEST(ProductDownloadHeaders, RetryAfterAndDates) {
    const int64_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case {
        const char* value;
        bool valid;
        int pauseMs;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"7", true, 7000},
        {"60", true, 60000},
        {"3600", true, 60000},                  // never past the longest pause
        {"999999999999999999", true, 60000},    // no overflow
        {"9999999999999999999", false, 0},
        {"-5", false, 0},
        {"5s", false, 0},
        {"", false, 0},
        {"Sun, 06 Nov 1994 08:49:47 GMT", true, 10000},
        {"Sun, 06 Nov 1994 08:49:27 GMT", true, 0},   // already past
        {"Mon, 07 Nov 1994 08:49:37 GMT", true, 60000},
        {"Sunday, 06-Nov-94 08:49:47 GMT", false, 0}, // old forms are not taken
        {"Sun Nov  6 08:49:47 1994", false, 0},
        {"Sun, 06 Nov 1994 08:49:47 UTC", false, 0},
        {"Sun, 31 Nov 1994 08:49:47 GMT", false, 0},  // no such day
        {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
        {"Xyz, 06 Nov 1994 08:49:47 GMT", false, 0},
    };
    for (const Case& c : cases) {
        // -1 marks an untouched output; only successful parses compare it.
        int pauseMs = -1;
        ASSERT_EQ(ParseRetryAfter(c.value, now, pauseMs), c.valid) << c.value;
        if (c.valid) { EXPECT_EQ(pauseMs, c.pauseMs) << c.value; }
    }
    // ParseHttpDate yields seconds since the Unix epoch. The reference instant equals now, and
    // 2024-02-29 is 2024-01-01 (1704067200) plus 59 days of 86400 s, giving 1709164800. The same
    // day in 2025, not a leap year, is refused.
    int64_t seconds = 0;
    ASSERT_TRUE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT", seconds));
    EXPECT_EQ(seconds, now);
    ASSERT_TRUE(ParseHttpDate("Thu, 29 Feb 2024 00:00:00 GMT", seconds));
    EXPECT_EQ(seconds, 1709164800);
    EXPECT_FALSE(ParseHttpDate("Sat, 29 Feb 2025 00:00:00 GMT", seconds));
}

// One try of a download: the answer's head and how much of its body arrives,
// and what the download must make of it.
struct Try {
    // The answer; status 0: none arrived (the connection failed first).
    int status;
    // Raw header lines, each ended by CRLF, as JudgeHead receives them.
    const char* headers;
    // The announced length given to JudgeHead; the scenarios use 0 where no length is announced.
    uint64_t contentLength;
    uint64_t bodyBytes;  // offered to MayKeep and kept when it agrees
    bool bodyWhole;      // the HTTP layer read the body to its announced end
    // What is expected.
    const char* range;   // the Range sent ("" none)
    // The If-Range expected on this try: the kept strong entity tag, else the kept Last-Modified
    // date, and "" when no Range is sent.
    const char* ifRange;
    // What JudgeHead must decide: whether this body is taken, and whether the kept count is reset
    // to 0 first.
    bool takeBody, fromStart;
    ProductDownload::Next next;
    // With FinishTry's random at 0 no jitter shortens the pause, so the plain backoff of 1000,
    // 2000, 4000 ms and so on shows here.
    int pauseMs;         // with a random of 0
};

// A named list of tries played against one fresh download.
struct Scenario {
    const char* name;
    std::vector<Try> tries;
    // Expected kept() and announced() after the last try; announced stays 0 with bytes kept when
    // no length was ever given.
    uint64_t kept, announced;
};

// Short names for the three decisions FinishTry returns.
constexpr auto kDone = ProductDownload::Next::Done;
constexpr auto kRetry = ProductDownload::Next::Retry;
constexpr auto kStop = ProductDownload::Next::Stop;
// The largest product accepted, in bytes: the scenarios refuse a Content-Range total or an
// announced length of 1001, and a chunked body of 1001 bytes.
constexpr uint64_t kMax = 1000;

// Plays the tries of s against a new download.
void Play(const Scenario& s) {
    // The same instant as the header tests, so dated Retry-After values resolve against it.
    const int64_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    ProductDownload download(kMax);
    for (size_t i = 0; i < s.tries.size(); ++i) {
        const Try& t = s.tries[i];
        const std::string where = std::string(s.name) + ", try " + std::to_string(i + 1);
        Text range, ifRange;
        // StartTry may send only Range and If-Range; any other header fails the scenario, and an
        // absent one leaves its string empty to compare with "".
        for (const auto& header : download.StartTry()) {
            if (header.first == "Range") range = header.second;
            else if (header.first == "If-Range") ifRange = header.second;
            else ADD_FAILURE() << where << ": sends " << header.first;
        }
        EXPECT_EQ(range, t.range) << where;
        EXPECT_EQ(ifRange, t.ifRange) << where;
        // whole stays false whenever no body is taken, including a try with no answer, so
        // FinishTry never sees an untaken body as complete.
        bool whole = false;
        // Status 0 plays a connection that failed before any answer: JudgeHead is skipped and
        // FinishTry decides alone.
        if (t.status != 0) {
            const ProductDownload::Head head = download.JudgeHead(t.status, t.headers, t.contentLength);
            EXPECT_EQ(head.takeBody, t.takeBody) << where;
            EXPECT_EQ(head.fromStart, t.fromStart) << where;
            // Starting from the top must drop the bytes already kept before this body's bytes are
            // counted.
            if (head.fromStart) { EXPECT_EQ(download.kept(), 0u) << where; }
            if (head.takeBody) {
                whole = t.bodyWhole;
                // Bytes are counted only when MayKeep agrees. Where a body runs past its range or
                // its announced length, the scenarios expect nothing counted and a Stop.
                if (t.bodyBytes > 0 && download.MayKeep(t.bodyBytes)) download.Kept(t.bodyBytes);
            }
        }
        // now is fixed and random is 0.0, so every expected pause is exact.
        const ProductDownload::Outcome outcome = download.FinishTry(whole, now, 0.0);
        EXPECT_EQ(static_cast<int>(outcome.next), static_cast<int>(t.next)) << where;
        // Pauses are compared only on Retry; the 0 written for Done and Stop is never checked.
        if (outcome.next == kRetry) { EXPECT_EQ(outcome.pauseMs, t.pauseMs) << where; }
    }
    EXPECT_EQ(download.kept(), s.kept) << s.name;
    EXPECT_EQ(download.announced(), s.announced) << s.name;
}

// 408, 429, 5xx and a missing answer are retried with pauses doubling from 1000 ms up to 60000 ms,
// and the tenth try ends in Stop whatever it brought. A missing answer on the very first try stops
// at once, as do other 4xx, a redirect and 204. Retry-After only lengthens a pause: 1 s under a
// 2000 ms backoff still waits 2000, and a date 30 s ahead waits 30000.
TEST(ProductDownload, AnswersAndDecisions) {
    const char* tag = "ETag: \"v1\"\r\n";
    // Three traces from this table. In "200 to a range", the second try asks bytes=40- of v1 but
    // gets a full 200 of 120 bytes tagged v2, so the count restarts at 0, 30 bytes land, and the
    // third try asks bytes=30- under "v2". In "whole 206 that ends early", only bytes 0-49 of 100
    // came, yet the body ended as announced, so the rest is asked for with no pause. In "kept
    // bytes start the pauses over", two failures pause 1000 and 2000, the try that keeps 10 bytes
    // pauses 1000 again, and the next failure 2000.
    const Scenario scenarios[] = {
        {"whole at once", {{200, tag, 100, 100, true, "", "", true, true, kDone, 0}}, 100, 100},
        {"resumed with the entity tag",
         {{200, "ETag: \"v1\"\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n", 100, 40, false, "", "", true, true, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 40-99/100\r\n", 60, 60, true, "bytes=40-", "\"v1\"", true, false, kDone, 0}},
         100, 100},
        {"weak tag: the date guards the range",
         {{200, "ETag: W/\"v1\"\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n", 100, 40, false, "", "", true, true, kRetry, 1000},
          {206, "ETag: W/\"v1\"\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Range: bytes 40-99/100\r\n", 60, 60, true, "bytes=40-", "Sun, 06 Nov 1994 08:49:37 GMT", true, false, kDone, 0}},
         100, 100},
        {"no validator: starts again from 0",
         {{200, "", 100, 40, false, "", "", true, true, kRetry, 1000},
          {200, "", 100, 100, true, "", "", true, true, kDone, 0}},
         100, 100},
        {"a malformed date is no validator",
         {{200, "Last-Modified: yesterday\r\n", 100, 40, false, "", "", true, true, kRetry, 1000},
          {200, "", 100, 100, true, "", "", true, true, kDone, 0}},
         100, 100},
        {"200 to a range: counted anew from 0 with the new length",
         {{200, tag, 100, 40, false, "", "", true, true, kRetry, 1000},
          {200, "ETag: \"v2\"\r\n", 120, 30, false, "bytes=40-", "\"v1\"", true, true, kRetry, 1000},
          {206, "ETag: \"v2\"\r\nContent-Range: bytes 30-119/120\r\n", 90, 90, true, "bytes=30-", "\"v2\"", true, false, kDone, 0}},
         120, 120},
        {"206 starting elsewhere: the kept bytes are given up",
         {{200, tag, 100, 40, false, "", "", true, true, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 0-99/100\r\n", 100, 0, false, "bytes=40-", "\"v1\"", false, true, kRetry, 0},
          {200, tag, 100, 100, true, "", "", true, true, kDone, 0}},
         100, 100},
        {"206 of another length: the file changed",
         {{200, tag, 100, 40, false, "", "", true, true, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 40-119/120\r\n", 80, 0, false, "bytes=40-", "\"v1\"", false, true, kRetry, 0}},
         0, 100},
        {"206 whose length disagrees with its range",
         {{200, tag, 100, 40, false, "", "", true, true, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 40-99/100\r\n", 61, 0, false, "bytes=40-", "\"v1\"", false, true, kRetry, 0}},
         0, 100},
        {"206 with two ranges in its head",
         {{200, tag, 100, 40, false, "", "", true, true, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 40-99/100\r\nContent-Range: bytes 0-99/100\r\n", 60, 0, false, "bytes=40-", "\"v1\"", false, true, kRetry, 0}},
         0, 100},
        {"206 without a range", {{206, "", 100, 0, false, "", "", false, true, kRetry, 0}}, 0, 0},
        {"206 past the largest product", {{206, "Content-Range: bytes 0-1000/1001\r\n", 1001, 0, false, "", "", false, true, kRetry, 0}}, 0, 0},
        {"unasked 206 from 0 is a start",
         {{206, "ETag: \"v1\"\r\nContent-Range: bytes 0-99/100\r\n", 100, 100, true, "", "", true, true, kDone, 0}},
         100, 100},
        {"whole 206 that ends early: the rest at once",
         {{206, "ETag: \"v1\"\r\nContent-Range: bytes 0-49/100\r\n", 50, 50, true, "", "", true, true, kRetry, 0},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 50-99/100\r\n", 50, 50, true, "bytes=50-", "\"v1\"", true, false, kDone, 0}},
         100, 100},
        {"a body longer than its range stops",
         {{200, tag, 100, 40, false, "", "", true, true, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 40-49/100\r\n", 0, 20, false, "bytes=40-", "\"v1\"", true, false, kStop, 0}},
         40, 100},
        {"a 200 longer than announced stops", {{200, tag, 100, 101, false, "", "", true, true, kStop, 0}}, 0, 100},
        {"a 200 past the largest product stops", {{200, tag, 1001, 0, false, "", "", false, false, kStop, 0}}, 0, 0},
        {"chunked 200 without a length", {{200, "Transfer-Encoding: chunked\r\n", 0, 500, true, "", "", true, true, kDone, 0}}, 500, 0},
        {"chunked 200 past the largest product stops", {{200, "", 0, 1001, false, "", "", true, true, kStop, 0}}, 0, 0},
        {"empty whole answer is no product", {{200, tag, 0, 0, true, "", "", true, true, kStop, 0}}, 0, 0},
        {"416 to a range: again from 0",
         {{200, tag, 100, 40, false, "", "", true, true, kRetry, 1000},
          {416, "Content-Range: bytes */30\r\n", 0, 0, false, "bytes=40-", "\"v1\"", false, true, kRetry, 0},
          {200, tag, 30, 30, true, "", "", true, true, kDone, 0}},
         30, 30},
        {"416 unasked stops", {{416, "", 0, 0, false, "", "", false, false, kStop, 0}}, 0, 0},
        {"404 stops at once, bytes kept or not",
         {{200, tag, 100, 40, false, "", "", true, true, kRetry, 1000},
          {404, "", 9, 0, false, "bytes=40-", "\"v1\"", false, false, kStop, 0}},
         40, 100},
        {"403 stops", {{403, "", 0, 0, false, "", "", false, false, kStop, 0}}, 0, 0},
        {"a redirect stops", {{302, "Location: /x\r\n", 0, 0, false, "", "", false, false, kStop, 0}}, 0, 0},
        {"204 stops", {{204, "", 0, 0, false, "", "", false, false, kStop, 0}}, 0, 0},
        {"408, 429 and 5xx are tried again, no answer too",
         {{408, "", 0, 0, false, "", "", false, false, kRetry, 1000},
          {429, "", 0, 0, false, "", "", false, false, kRetry, 2000},
          {503, "", 0, 0, false, "", "", false, false, kRetry, 4000},
          {0, "", 0, 0, false, "", "", false, false, kRetry, 8000},
          {500, "", 0, 0, false, "", "", false, false, kRetry, 16000},
          {200, tag, 10, 10, true, "", "", true, true, kDone, 0}},
         10, 10},
        {"Retry-After lengthens a pause, never past the longest",
         {{503, "Retry-After: 7\r\n", 0, 0, false, "", "", false, false, kRetry, 7000},
          {429, "Retry-After: 1\r\n", 0, 0, false, "", "", false, false, kRetry, 2000},
          {503, "Retry-After: 86400\r\n", 0, 0, false, "", "", false, false, kRetry, 60000},
          {503, "Retry-After: Sun, 06 Nov 1994 08:50:07 GMT\r\n", 0, 0, false, "", "", false, false, kRetry, 30000},
          {503, "Retry-After: soon\r\n", 0, 0, false, "", "", false, false, kRetry, 16000}},
         0, 0},
        {"kept bytes start the pauses over",
         {{503, "", 0, 0, false, "", "", false, false, kRetry, 1000},
          {503, "", 0, 0, false, "", "", false, false, kRetry, 2000},
          {200, tag, 100, 10, false, "", "", true, true, kRetry, 1000},
          {0, "", 0, 0, false, "bytes=10-", "\"v1\"", false, false, kRetry, 2000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 10-99/100\r\n", 90, 90, true, "bytes=10-", "\"v1\"", true, false, kDone, 0}},
         100, 100},
        {"ten tries at most, pauses up to a minute",
         {{503, "", 0, 0, false, "", "", false, false, kRetry, 1000},
          {503, "", 0, 0, false, "", "", false, false, kRetry, 2000},
          {0, "", 0, 0, false, "", "", false, false, kRetry, 4000},
          {503, "", 0, 0, false, "", "", false, false, kRetry, 8000},
          {503, "", 0, 0, false, "", "", false, false, kRetry, 16000},
          {503, "", 0, 0, false, "", "", false, false, kRetry, 32000},
          {503, "", 0, 0, false, "", "", false, false, kRetry, 60000},
          {503, "", 0, 0, false, "", "", false, false, kRetry, 60000},
          {503, "", 0, 0, false, "", "", false, false, kRetry, 60000},
          {503, "", 0, 0, false, "", "", false, false, kStop, 0}},
         0, 0},
        {"nobody answers the first try: no waiting", {{0, "", 0, 0, false, "", "", false, false, kStop, 0}}, 0, 0},
        {"the tenth try breaking off ends it, bytes kept or not",
         {{200, tag, 100, 1, false, "", "", true, true, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 1-99/100\r\n", 99, 1, false, "bytes=1-", "\"v1\"", true, false, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 2-99/100\r\n", 98, 1, false, "bytes=2-", "\"v1\"", true, false, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 3-99/100\r\n", 97, 1, false, "bytes=3-", "\"v1\"", true, false, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 4-99/100\r\n", 96, 1, false, "bytes=4-", "\"v1\"", true, false, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 5-99/100\r\n", 95, 1, false, "bytes=5-", "\"v1\"", true, false, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 6-99/100\r\n", 94, 1, false, "bytes=6-", "\"v1\"", true, false, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 7-99/100\r\n", 93, 1, false, "bytes=7-", "\"v1\"", true, false, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 8-99/100\r\n", 92, 1, false, "bytes=8-", "\"v1\"", true, false, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 9-99/100\r\n", 91, 1, false, "bytes=9-", "\"v1\"", true, false, kStop, 0}},
         10, 100},
    };
    // Play builds a new ProductDownload for each scenario, so no state passes between them.
    for (const Scenario& s : scenarios) Play(s);
}

// A range answer must come from the very file whose first bytes are kept:
// a cache that ignores If-Range may answer from a newer file of the same
// length, and the product would be a join of two versions. And only a body
// whose end is known is ever whole.
TEST(ProductDownload, ARangeMustProveItIsTheSameFile) {
    const char* tag = "ETag: \"v1\"\r\n";
    const char* date = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
    // If-Range alone is not trusted: a 206 is kept only when it repeats the exact kept validator.
    // A weak W/"v1" against the strong "v1", another date, or no validator at all sends the
    // download back to 0. Without an announced length no Range is asked for, and a lengthless body
    // ended by the connection is retried even though the HTTP layer called it whole. A body
    // reported whole but shorter than its announced 100 bytes is resumed with no pause.
    const Scenario scenarios[] = {
        {"206 from a newer file (another tag): again from 0",
         {{200, tag, 100, 40, false, "", "", true, true, kRetry, 1000},
          {206, "ETag: \"v2\"\r\nContent-Range: bytes 40-99/100\r\n", 60, 0, false, "bytes=40-", "\"v1\"", false, true, kRetry, 0},
          {200, "ETag: \"v2\"\r\n", 100, 100, true, "", "", true, true, kDone, 0}},
         100, 100},
        {"206 without any validator: again from 0",
         {{200, tag, 100, 40, false, "", "", true, true, kRetry, 1000},
          {206, "Content-Range: bytes 40-99/100\r\n", 60, 0, false, "bytes=40-", "\"v1\"", false, true, kRetry, 0},
          {200, tag, 100, 100, true, "", "", true, true, kDone, 0}},
         100, 100},
        {"206 with a weak form of the kept tag: again from 0",
         {{200, tag, 100, 40, false, "", "", true, true, kRetry, 1000},
          {206, "ETag: W/\"v1\"\r\nContent-Range: bytes 40-99/100\r\n", 60, 0, false, "bytes=40-", "\"v1\"", false, true, kRetry, 0}},
         0, 100},
        {"206 with another date where a date was kept: again from 0",
         {{200, date, 100, 40, false, "", "", true, true, kRetry, 1000},
          {206, "Last-Modified: Mon, 07 Nov 1994 08:49:37 GMT\r\nContent-Range: bytes 40-99/100\r\n", 60, 0, false, "bytes=40-", "Sun, 06 Nov 1994 08:49:37 GMT", false, true, kRetry, 0}},
         0, 100},
        {"206 with the kept date goes on",
         {{200, date, 100, 40, false, "", "", true, true, kRetry, 1000},
          {206, "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Range: bytes 40-99/100\r\n", 60, 60, true, "bytes=40-", "Sun, 06 Nov 1994 08:49:37 GMT", true, false, kDone, 0}},
         100, 100},
        {"206 with the kept tag goes on",
         {{200, tag, 100, 40, false, "", "", true, true, kRetry, 1000},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 40-99/100\r\n", 60, 60, true, "bytes=40-", "\"v1\"", true, false, kDone, 0}},
         100, 100},
        {"no length announced: no range is asked for",
         {{200, tag, 0, 40, false, "", "", true, true, kRetry, 1000},
          {200, tag, 100, 100, true, "", "", true, true, kDone, 0}},
         100, 100},
        {"a body without a length that ends with the connection is not whole",
         {{200, tag, 0, 40, true, "", "", true, true, kRetry, 1000},
          {200, tag, 100, 100, true, "", "", true, true, kDone, 0}},
         100, 100},
        {"a chunked body marks its own end",
         {{200, "Transfer-Encoding: chunked\r\n", 0, 500, true, "", "", true, true, kDone, 0}}, 500, 0},
        {"a body shorter than its length is not whole",
         {{200, tag, 100, 40, true, "", "", true, true, kRetry, 0},
          {206, "ETag: \"v1\"\r\nContent-Range: bytes 40-99/100\r\n", 60, 60, true, "bytes=40-", "\"v1\"", true, false, kDone, 0}},
         100, 100},
    };
    for (const Scenario& s : scenarios) Play(s);
}

// The record beside a partial download is read back after a crash, from a
// folder others may write: only exactly what ResumeRecord writes is taken.
TEST(ProductDownload, ResumeRecords) {
    Text validator;
    uint64_t length = 0;
    // A record with a strong tag and one with a date must both parse and write back byte for byte,
    // so ParseResumeRecord and ResumeRecord agree on one format.
    for (const Text& good : {ResumeRecord("\"v1\"", 100), ResumeRecord("Sun, 06 Nov 1994 08:49:37 GMT", 1000)}) {
        ASSERT_TRUE(ParseResumeRecord(good, kMax, validator, length)) << good;
        EXPECT_EQ(ResumeRecord(validator, length), good);
    }
    // The refused cases pin the whole format. It is this head, then "length N" and "validator V"
    // in that order, each ending in CRLF, with nothing after. N is plain decimal from 1 up to the
    // largest product, with no sign or leading zero. V is a strong quoted tag or a date in the
    // fixed form, within a length limit.
    const Text head = "DAdude partial download 1\r\n";
    struct Case {
        const char* why;
        Text record;
    };
    // The NUL case builds its Text with an explicit length, since a C string would end at the
    // embedded NUL.
    const Case cases[] = {
        {"empty", ""},
        {"head only", head},
        {"another version", "DAdude partial download 2\r\nlength 100\r\nvalidator \"v1\"\r\n"},
        {"no length", head + "validator \"v1\"\r\n"},
        {"no validator", head + "length 100\r\n"},
        {"fields swapped", head + "validator \"v1\"\r\nlength 100\r\n"},
        {"length 0", head + "length 0\r\nvalidator \"v1\"\r\n"},
        {"leading zero", head + "length 0100\r\nvalidator \"v1\"\r\n"},
        {"past the largest product", head + "length 1001\r\nvalidator \"v1\"\r\n"},
        {"past 63 bits", head + "length 99999999999999999999\r\nvalidator \"v1\"\r\n"},
        {"negative", head + "length -1\r\nvalidator \"v1\"\r\n"},
        {"a sign", head + "length +100\r\nvalidator \"v1\"\r\n"},
        {"weak tag", head + "length 100\r\nvalidator W/\"v1\"\r\n"},
        {"unquoted tag", head + "length 100\r\nvalidator v1\r\n"},
        {"another date form", head + "length 100\r\nvalidator Sunday, 06-Nov-94 08:49:37 GMT\r\n"},
        {"empty validator", head + "length 100\r\nvalidator \r\n"},
        {"bare LF", "DAdude partial download 1\nlength 100\nvalidator \"v1\"\n"},
        {"no last line end", head + "length 100\r\nvalidator \"v1\""},
        {"a line more", head + "length 100\r\nvalidator \"v1\"\r\nvalidator \"v2\"\r\n"},
        {"a byte more", head + "length 100\r\nvalidator \"v1\"\r\nx"},
        {"a NUL inside", head + Text("length 100\0\r\nvalidator \"v1\"\r\n", 30)},
        {"two spaces", head + "length  100\r\nvalidator \"v1\"\r\n"},
        {"too long", head + "length 100\r\nvalidator \"" + Text(600, 'a') + "\"\r\n"},
    };
    // A refused record must write neither output; "before" and 7 are sentinels checked afterwards.
    for (const Case& c : cases) {
        validator = "before";
        length = 7;
        EXPECT_FALSE(ParseResumeRecord(c.record, kMax, validator, length)) << c.why;
        EXPECT_EQ(validator, "before") << c.why;
        EXPECT_EQ(length, 7u) << c.why;
    }
}

// A download cut by a crash goes on in the next run with its record: the
// rest is asked for under the kept validator, and the answer must prove it.
TEST(ProductDownload, ResumedFromAnEarlierRun) {
    // Each case seeds a fresh download with the kept count, length and validator from a record,
    // then plays one answer to its first try.
    struct Case {
        const char* name;
        uint64_t kept, length;
        const char* validator;
        bool resumed;
        const char* answerHeaders;  // of a 206 to the range, or a 200 when it names no range
        uint64_t answerLength;
        bool fromStart;
        ProductDownload::Next next;
    };
    const Case cases[] = {
        {"same file: the rest", 40, 100, "\"v1\"", true, "ETag: \"v1\"\r\nContent-Range: bytes 40-99/100\r\n", 60, false, kDone},
        {"a cache's 206 of a newer file", 40, 100, "\"v1\"", true, "ETag: \"v2\"\r\nContent-Range: bytes 40-99/100\r\n", 60, true, kRetry},
        {"changed on the server: its 200", 40, 100, "\"v1\"", true, "ETag: \"v2\"\r\n", 100, true, kDone},
        {"all bytes kept: asked for the last one", 100, 100, "\"v1\"", true, "ETag: \"v1\"\r\nContent-Range: bytes 99-99/100\r\n", 1, true, kRetry},
        {"more kept than the length", 101, 100, "\"v1\"", false, "ETag: \"v1\"\r\n", 100, true, kDone},
        {"nothing kept", 0, 100, "\"v1\"", false, "ETag: \"v1\"\r\n", 100, true, kDone},
        {"no validator", 40, 100, "", false, "ETag: \"v1\"\r\n", 100, true, kDone},
        {"a weak validator", 40, 100, "W/\"v1\"", false, "ETag: \"v1\"\r\n", 100, true, kDone},
        {"past the largest product", 40, 1001, "\"v1\"", false, "ETag: \"v1\"\r\n", 100, true, kDone},
    };
    for (const Case& c : cases) {
        ProductDownload download(kMax);
        // ResumeFrom is expected to accept only a kept count from 1 up to the length, a length
        // within the largest product, and a strong tag or date. Otherwise it returns false and the
        // first try carries no Range.
        EXPECT_EQ(download.ResumeFrom(c.kept, c.length, c.validator), c.resumed) << c.name;
        Text range, ifRange;
        // Only Range and If-Range come out of StartTry, so whatever is not Range is taken as
        // If-Range.
        for (const auto& header : download.StartTry()) (header.first == "Range" ? range : ifRange) = header.second;
        // A resumed download asks for everything from the kept count on, e.g. kept 40 gives
        // "bytes=40-", with the record's validator as If-Range.
        EXPECT_EQ(range, c.resumed ? "bytes=" + std::to_string(c.kept) + "-" : "") << c.name;
        EXPECT_EQ(ifRange, c.resumed ? c.validator : "") << c.name;
        const bool ranged = Text(c.answerHeaders).find("Content-Range") != Text::npos;
        // A 206 only answers a request that carried a Range, so ranged answers to unresumed
        // downloads are not played.
        if (ranged && !c.resumed) continue;
        const ProductDownload::Head head = download.JudgeHead(ranged ? 206 : 200, c.answerHeaders, c.answerLength);
        EXPECT_EQ(head.fromStart, c.fromStart) << c.name;
        // why is expected to hold text exactly when a ranged answer is refused and the download
        // restarts from 0 while fewer bytes than the length were kept; every other verdict leaves
        // it empty.
        EXPECT_EQ(head.why.empty(), !(c.fromStart && ranged && head.takeBody == false && c.kept < c.length)) << c.name;
        if (head.takeBody && download.MayKeep(c.answerLength)) download.Kept(c.answerLength);
        // takeBody is passed as whole, so a taken answer counts as complete; now is 0 since no
        // pause is compared.
        EXPECT_EQ(static_cast<int>(download.FinishTry(head.takeBody, 0, 0.0).next), static_cast<int>(c.next)) << c.name;
        // Done means the product reached 100 bytes, either 40 kept plus the 60 of the range or a
        // fresh 100.
        if (c.next == kDone) { EXPECT_EQ(download.kept(), 100u) << c.name; }
    }
}

TEST(ProductDownload, PartialDownloadNames) {
    struct Case {
        const char* name;
        const char* leaf;
        bool ours;
    };
    const Case cases[] = {
        {"big.exe.part", "big.exe", true},
        {"BIG.EXE.PART", "big.exe", true},
        {"big.exe.part.info", "big.exe", true},
        {"big.exe.1234-0.part", "big.exe", true},
        {"big.exe.1-22.PART", "big.exe", true},
        {"big.exe", "big.exe", false},
        {"big.exe.part.old", "big.exe", false},
        {"big.exe.info", "big.exe", false},
        {"big.exe.x-0.part", "big.exe", false},
        {"big.exe.1234.part", "big.exe", false},
        {"big.exe.1234-.part", "big.exe", false},
        {"big.exe.-1.part", "big.exe", false},
        {"big.exe.1-2-3.part", "big.exe", false},
        {"other.exe.part", "big.exe", false},
        {"abig.exe.part", "big.exe", false},
        {"notes.part", "big.exe", false},
        {".part", "", false},
        {"big.exe..part", "big.exe", false},
    };
    // A partial name is the leaf plus ".part" or ".part.info", or the leaf, a dot, two decimal
    // numbers joined by one dash, then ".part". Leaf and suffix match in any case, as BIG.EXE.PART
    // shows. Another leaf, a prefix, an extra dot or a third number is not ours.
    for (const Case& c : cases) EXPECT_EQ(IsPartialDownloadName(c.name, c.leaf), c.ours) << c.name;
    // The two builders give the plain forms the matcher accepts.
    EXPECT_EQ(PartialDownloadName("big.exe"), "big.exe.part");
    EXPECT_EQ(ResumeRecordName("big.exe"), "big.exe.part.info");
}

// For each random r, every pause must lie in (base*3/4 - 1, base], with r = 0 giving the plain
// base as the scenarios show. At r = 0.5 the pause is base - base/8, e.g. 1000 gives 875 and 2000
// gives 1750.
TEST(ProductDownload, JitterShortensPausesByAQuarterAtMost) {
    for (const double random : {0.0, 0.5, 0.999999}) {
        ProductDownload download(kMax);
        int base = kFirstRetryPauseMs;
        // Every try but the last ends in Retry, so the loop stops one short of kMaxProductTries.
        for (int i = 0; i + 1 < kMaxProductTries; ++i) {
            download.StartTry();
            // A 503 with an empty head forces a retry with no Retry-After to lengthen it.
            download.JudgeHead(503, "", 0);
            const ProductDownload::Outcome outcome = download.FinishTry(false, 0, random);
            ASSERT_EQ(static_cast<int>(outcome.next), static_cast<int>(kRetry));
            EXPECT_LE(outcome.pauseMs, base) << random;
            EXPECT_GT(outcome.pauseMs, base * 3 / 4 - 1) << random;
            if (random == 0.5) { EXPECT_EQ(outcome.pauseMs, base - base / 8); }
            // The unjittered pause doubles per failed try up to the longest pause: 1000, 2000, ...
            // 32000, then 60000.
            base = std::min(base * 2, kLongestRetryPauseMs);
        }
    }
}

}  // namespace
