// The running-bytes count: what the product downloads that run now have
// received and what their answers announced, summed for the main window's
// progress strip. Any thread; each download counts its own share and takes
// it back out when it ends.
#pragma once

#include <cstdint>

// The bytes of every product download running now: what arrived and what
// the answers announced (a download without a length adds what arrived to
// both). Both are zero when none runs.
struct DownloadBytes {
    uint64_t received = 0;
    uint64_t expected = 0;
};
DownloadBytes RunningDownloadBytes();

// One download's share of the counts, taken out again when it ends; the
// counts go back to zero when the last running download ends.
class CountedDownload {
public:
    CountedDownload();
    ~CountedDownload();
    CountedDownload(const CountedDownload&) = delete;
    CountedDownload& operator=(const CountedDownload&) = delete;
    // The length the answer announced; 0 when it announced none, and then
    // every byte received is counted as expected too.
    void Expect(uint64_t bytes);
    // The download starts again from its first byte: what it had counted is
    // taken back out.
    void Restart();
    void Received(uint64_t bytes);

private:
    // This download's counts out of the running ones (the counts' lock held).
    void TakeBack();

    uint64_t received_ = 0, expected_ = 0;
    bool announced_ = false;
};
