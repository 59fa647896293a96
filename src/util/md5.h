// MD5 (RFC 1321), our own implementation, with an incremental interface so
// that large files and joined update pieces are hashed without a copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/text.h"

class Md5 {
public:
    Md5();
    void Update(const void* data, size_t size);
    void Update(const Bytes& data) { Update(data.data(), data.size()); }
    // Finishes the digest; the object must be Reset before it is used again.
    void Final(uint8_t digest[16]);
    Text FinalHex();  // 32 lower-case hexadecimal digits
    void Reset();

private:
    void Blocks(const uint8_t* p, size_t count);
    uint32_t state_[4];
    uint64_t length_;
    uint8_t buffer_[64];
    size_t buffered_;
};

// The digest of b as 32 lower-case hexadecimal digits.
Text Md5Hex(const Bytes& b);
