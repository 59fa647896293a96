// SHA-256 (FIPS 180-4), our own implementation, with an incremental
// interface, for reading whole installed products on a background thread:
// the system's hash vouches for a download (util/crypto_win.h); this one
// tells whether an installed file is still the product its line names. It
// uses the processor's SHA extensions where they exist: 64 MiB in about
// 65 ms, as fast as OpenSSL (bench/sha256_bench.cpp), where plain rounds
// take 450 ms and the system's library under Wine 1.5 s, so the answer does
// not wait on how fast the system's own library happens to be.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/text.h"

// Which compression the object uses: the processor's SHA extensions when it
// has them (Best), or the portable rounds alone.
enum class Sha256Path { Best, Portable };

class Sha256 {
public:
    explicit Sha256(Sha256Path path = Sha256Path::Best);
    // Whether this object compresses with the processor's SHA extensions.
    bool UsesShaExtensions() const { return extensions_; }
    void Update(const void* data, size_t size);
    void Update(const Bytes& data) { Update(data.data(), data.size()); }
    // Finishes the digest; the object must be Reset before it is used again.
    void Final(uint8_t digest[32]);
    Text FinalHex();  // 64 lower-case hexadecimal digits
    void Reset();

private:
    void Blocks(const uint8_t* p, size_t count);
    uint32_t state_[8];
    uint64_t length_;
    uint8_t buffer_[64];
    size_t buffered_;
    bool extensions_;
};

// The digest of b as 64 lower-case hexadecimal digits.
Text Sha256Hex(const Bytes& b);
