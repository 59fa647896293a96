#include "util/busy_retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A file held for heldMs of a clock that only the waits move; a try made at
// or after that moment meets the outcome the case gives.
struct BusyCase {
    const char* name;
    unsigned heldMs;       // how long the holder keeps the file
    BusyTry afterwards;    // how a try goes once it lets go (or at once, when heldMs is 0)
    unsigned capMs;
    bool succeeds;
    unsigned waitedMs;     // the waits' total
    unsigned tries;
};

const BusyCase kCases[] = {
    {"free at once", 0, BusyTry::Done, kBusyWaitCapMs, true, 0, 1},
    {"any other failure is not retried", 0, BusyTry::Failed, kBusyWaitCapMs, false, 0, 1},
    // 50 + 100 + 200 + 400 + 800 + 1000 = 2550 ms: the first try after 2 s.
    {"held for 2 s, then renamed", 2000, BusyTry::Done, kBusyWaitCapMs, true, 2550, 7},
    {"held for 2 s, then refused for another reason", 2000, BusyTry::Failed, kBusyWaitCapMs, false, 2550, 7},
    // 1550 ms in the doubling waits, then eight of 1 s and the last cut to 450 ms.
    {"held past the cap fails after waiting exactly the cap", 60000, BusyTry::Done, kBusyWaitCapMs, false, 10000,
     15},
    {"a freed file at the last moment still counts", 10000, BusyTry::Done, kBusyWaitCapMs, true, 10000, 15},
    {"a small cap", 60000, BusyTry::Done, 120, false, 120, 3},
};

TEST(RetryWhileBusy, WaitsOutAHolderUpToTheCap) {
    for (const BusyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        unsigned now = 0, tries = 0;
        std::vector<unsigned> waits;
        const bool ok = RetryWhileBusy(
            [&] {
                ++tries;
                return now < c.heldMs ? BusyTry::Busy : c.afterwards;
            },
            [&](unsigned ms) {
                waits.push_back(ms);
                now += ms;
            },
            c.capMs);
        EXPECT_EQ(ok, c.succeeds);
        EXPECT_EQ(now, c.waitedMs);
        EXPECT_EQ(tries, c.tries);
        for (size_t i = 0; i < waits.size(); ++i) {
            EXPECT_LE(waits[i], kBusyLongestWaitMs) << "wait " << i;
            if (i == 0) {
                EXPECT_EQ(waits[i], std::min(kBusyFirstWaitMs, c.capMs));
            } else if (i + 1 < waits.size()) {
                // Each wait doubles the one before, up to the longest; only the last may be cut.
                EXPECT_EQ(waits[i], std::min(waits[i - 1] * 2, kBusyLongestWaitMs)) << "wait " << i;
            }
        }
    }
}

}  // namespace
