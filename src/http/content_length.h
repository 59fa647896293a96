// The Content-Length header's value, which comes from the server: only
// decimal digits (spaces around them allowed) are a length. A value past
// what 64 bits hold reads as the largest number, which any cap refuses.
#pragma once

#include <cstdint>

#include "util/text.h"

bool ParseContentLength(const Text& value, uint64_t& length);

// True when a response's Transfer-Encoding value is a plain chunked transfer:
// the one token "chunked", in any letter case, spaces around it allowed.
// WinHTTP then takes the body apart by its chunks and checks their framing
// itself, so the Content-Length (which such an answer must not have) says
// nothing. Any other value ("gzip, chunked", "identity", a list, an unknown
// token) keeps the Content-Length check: WinHTTP reads such a body as it
// comes, and a cut one must not pass for whole.
bool IsPlainChunkedTransfer(const Text& value);
