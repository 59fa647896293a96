// SHA-256's compression function on the processor's SHA extensions (x86).
#pragma once

#include <cstddef>
#include <cstdint>

// True when the processor has the SHA extensions and the SSSE3 and SSE4.1
// instructions around them; always false on other processors.
bool ShaExtensionsPresent();

// Compresses count 64-byte blocks at p into state (A to H), as the portable
// rounds do. Only when ShaExtensionsPresent.
void Sha256BlocksWithShaExtensions(uint32_t state[8], const uint32_t roundConstants[64], const uint8_t* p,
                                   size_t count);
