/*
 * Tests the update progress helpers. RandomFromCounter is checked against fixed counters,
 * including swapped bounds, 32-bit wraparound and the full int32 range. RandomInRange is checked
 * for staying in bounds and for varying. ProgressText is checked for its rounded percentage, its
 * exact bytes and its trailing dots.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "update/update_progress.h"

namespace {

TEST(RandomInRange, FollowsTheCounterFormula) {
    struct Case {
        int32_t low, high;
        uint32_t counter;
        int32_t expected;
    };
    const Case cases[] = {
        {1, 6, 0, 2},            // v = 7, 7 mod 6 = 1
        {6, 1, 0, 2},            // bounds swapped
        {1, 6, 1, 1},            // v = 30
        {1, 6, 0xFFFFFFFFu, 1},  // v wraps to 2^32 - 16, which 6 divides
        {-5, 5, 0, 2},           // v = 7 mod 11 = 7, -5 + 7
        {7, 7, 12345, 7},
        {INT32_MIN, INT32_MAX, 0, INT32_MIN + 7},  // the full range: no modulo by zero
        {INT32_MIN, INT32_MAX, 0xFFFFFFFFu, INT32_MAX - 15},
    };
    for (const Case& c : cases) {
        // The bounds and counter are streamed so a failing row of the table can be identified.
        EXPECT_EQ(RandomFromCounter(c.low, c.high, c.counter), c.expected)
            << c.low << ".." << c.high << " counter " << c.counter;
    }
}

TEST(RandomInRange, StaysInRangeAndVaries) {
    std::set<int> seen;
    // 2000 draws over six values make seeing only one value implausible unless RandomInRange is
    // stuck.
    for (int i = 0; i < 2000; ++i) {
        const int r = RandomInRange(1, 6);
        ASSERT_GE(r, 1);
        ASSERT_LE(r, 6);
        seen.insert(r);
    }
    EXPECT_GT(seen.size(), 1u);
}

TEST(ProgressText, PercentageRoundedToTwoDecimals) {
    struct Case {
        int i, n;
        const char* text;  // the percentage as the progress line shows it
    };
    const Case cases[] = {
        {1, 3, "33.33"}, {2, 3, "66.67"}, {3, 3, "100"}, {1, 8, "12.5"},
        {1, 7, "14.29"}, {1, 800, "0.13"},  // 0.125: halves round away from zero
        {1, 1600, "0.06"}, {5, 6, "83.33"}, {1, 1, "100"},
    };
    for (const Case& c : cases) {
        // The third argument is the dot count, so one dot gives the trailing " ." here.
        EXPECT_EQ(ProgressText(c.i, c.n, 1), Text("已更新:  ") + c.text + "% .") << c.i << "/" << c.n;
    }
}

TEST(ProgressText, IsCodePage936WithTheGivenDots) {
    EXPECT_EQ(ProgressText(2, 3, 6), "\xD2\xD1\xB8\xFC\xD0\xC2:  66.67% ......");
    EXPECT_EQ(ProgressText(1, 2, 2), "\xD2\xD1\xB8\xFC\xD0\xC2:  50% ..");
}

}  // namespace
