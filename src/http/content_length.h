// The Content-Length header's value, which comes from the server: only
// decimal digits (spaces around them allowed) are a length. A value past
// what 64 bits hold reads as the largest number, which any cap refuses.
#pragma once

#include <cstdint>

#include "util/text.h"

bool ParseContentLength(const Text& value, uint64_t& length);
