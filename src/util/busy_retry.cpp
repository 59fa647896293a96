#include "util/busy_retry.h"

#include <algorithm>

bool RetryWhileBusy(const std::function<BusyTry()>& attempt, const std::function<void(unsigned ms)>& wait,
                    unsigned capMs) {
    unsigned waited = 0;
    unsigned next = kBusyFirstWaitMs;
    for (;;) {
        const BusyTry result = attempt();
        if (result != BusyTry::Busy) return result == BusyTry::Done;
        if (waited >= capMs) return false;
        // The last wait is cut so the waits never add up past the cap.
        const unsigned step = std::min(next, capMs - waited);
        wait(step);
        waited += step;
        next = std::min(next * 2, kBusyLongestWaitMs);
    }
}
