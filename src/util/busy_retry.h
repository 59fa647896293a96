// Waiting out a file that another program holds for a moment.
//
// Antivirus programs open a new executable to scan it, often without
// sharing, just when it is to be renamed; a rename refused then succeeds a
// moment later. A step that meets such a refusal is tried again after a
// short wait that doubles (50 ms, 100 ms, ... up to 1 s a wait), until the
// waits add up to the cap (10 s); any other failure ends it at once.
#pragma once

#include <functional>

// How one try went.
enum class BusyTry {
    Done,    // it succeeded
    Busy,    // another program holds the file: worth trying again
    Failed,  // it failed for another reason: no second try
};

constexpr unsigned kBusyFirstWaitMs = 50;
constexpr unsigned kBusyLongestWaitMs = 1000;
constexpr unsigned kBusyWaitCapMs = 10000;

// Tries attempt until it is Done (true) or Failed (false), or it is still
// Busy once the waits have reached capMs (false). wait(ms) sleeps; tests
// pass one that only counts.
bool RetryWhileBusy(const std::function<BusyTry()>& attempt, const std::function<void(unsigned ms)>& wait,
                    unsigned capMs = kBusyWaitCapMs);
