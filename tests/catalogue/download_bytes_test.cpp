/*
 * Checks that RunningDownloadBytes sums received and expected bytes over the CountedDownload
 * objects alive at the moment. Each case is a script of steps applied to up to two optional
 * downloads, and after every step the two sums are compared with the figures the step carries.
 * Every script ends each download it starts, because the next case begins by asserting that both
 * sums are zero again.
 */
#include "catalogue/download_bytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// The progress strip's sums over the downloads that run, step by step: each
// download's share counts while it runs and goes when it restarts or ends,
// and a download without an announced length counts what arrived as
// expected too.
TEST(RunningDownloadBytes, SumsTheSharesOfTheDownloadsThatRun) {
    enum Op { Start, Expect, Received, Restart, End };
    struct Step {
        int download;  // 0 or 1
        Op op;
        // Used only by Expect and Received; Start, Restart and End ignore it.
        uint64_t bytes;
        uint64_t received, expected;  // RunningDownloadBytes after the step
    };
    // In the two-download case, download 0 expects 100 and receives 50, giving 50/100. Download 1
    // has no length and receives 7, so the 7 counts as expected too, giving 57/107. Ending
    // download 0 leaves 7/7.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"an announced length",
         {{0, Start, 0, 0, 0}, {0, Expect, 100, 0, 100}, {0, Received, 30, 30, 100}, {0, Received, 70, 100, 100},
          {0, End, 0, 0, 0}}},
        {"no length: what arrived is expected too",
         {{0, Start, 0, 0, 0}, {0, Expect, 0, 0, 0}, {0, Received, 10, 10, 10}, {0, Received, 5, 15, 15},
          {0, End, 0, 0, 0}}},
        {"a resumed download counts the bytes kept",
         {{0, Start, 0, 0, 0}, {0, Expect, 500, 0, 500}, {0, Received, 200, 200, 500}, {0, End, 0, 0, 0}}},
        {"a restart takes the share back out",
         {{0, Start, 0, 0, 0}, {0, Expect, 100, 0, 100}, {0, Received, 40, 40, 100}, {0, Restart, 0, 0, 0},
          {0, Received, 3, 3, 3}, {0, Restart, 0, 0, 0}, {0, Expect, 80, 0, 80}, {0, Received, 10, 10, 80},
          {0, End, 0, 0, 0}}},
        {"two downloads, the first to end takes only its own share",
         {{0, Start, 0, 0, 0}, {0, Expect, 100, 0, 100}, {0, Received, 50, 50, 100}, {1, Start, 0, 50, 100},
          {1, Received, 7, 57, 107}, {0, End, 0, 7, 7}, {1, Received, 1, 8, 8}, {1, End, 0, 0, 0}}},
        {"the counts are zero again once none runs",
         {{0, Start, 0, 0, 0}, {1, Start, 0, 0, 0}, {1, Expect, 9, 0, 9}, {1, End, 0, 0, 0}, {0, End, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A download left alive by an earlier case would show here, and ASSERT stops the test
        // rather than compare every later step against shifted sums.
        ASSERT_EQ(RunningDownloadBytes().received, 0u);
        ASSERT_EQ(RunningDownloadBytes().expected, 0u);
        // emplace creates the download and reset destroys it, and the End steps rely on that
        // destruction taking its share out of the sums.
        std::optional<CountedDownload> downloads[2];
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            // Expect, Received and Restart dereference the optional, so each script must Start a
            // download before any other step on it.
            std::optional<CountedDownload>& download = downloads[step.download];
            switch (step.op) {
            case Start: download.emplace(); break;
            case Expect: download->Expect(step.bytes); break;
            case Received: download->Received(step.bytes); break;
            case Restart: download->Restart(); break;
            case End: download.reset(); break;
            }
            const DownloadBytes bytes = RunningDownloadBytes();
            EXPECT_EQ(bytes.received, step.received) << "step " << i;
            EXPECT_EQ(bytes.expected, step.expected) << "step " << i;
        }
    }
}

}  // namespace
