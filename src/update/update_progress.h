// The update window's progress line and the few dots after it.
#pragma once

#include <cstdint>

#include "util/text.h"

// A number between low and high, both included (swapped when high < low),
// drawn from the processor's time-stamp counter: cheap and varying, which is
// all the progress dots need. Not for anything that must be unpredictable.
int32_t RandomInRange(int32_t low, int32_t high);

// The same mapping with the counter's low 32 bits given, so that it can be
// checked: low + ((counter * 23 + 7) mod 2^32) mod (high - low + 1).
int32_t RandomFromCounter(int32_t low, int32_t high, uint32_t counter);

// i / n * 100 rounded to two decimals, halves away from zero (with 1e-12
// added first, so 2/3 gives 66.67 and not 66.66).
double ProgressPercentage(int i, int n);

// "已更新:  " + the percentage as "%.13g" + "% " + dots ("66.67% ...").
Text ProgressText(int i, int n, int dots);
