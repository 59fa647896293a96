// The buffering that MD5 and SHA-256 share: bytes arrive in pieces of any
// size, the compression function takes whole 64-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Hands the blocks of p (size bytes) to blocks(pointer, count), after
// completing the partial block held in buffer (buffered bytes of it); what
// does not fill a block stays in buffer for the next call.
template <class Blocks>
void FeedBlocks(uint8_t (&buffer)[64], size_t& buffered, const uint8_t* p, size_t size, Blocks blocks) {
    if (buffered) {
        const size_t take = size < 64 - buffered ? size : 64 - buffered;
        std::memcpy(buffer + buffered, p, take);
        buffered += take;
        p += take;
        size -= take;
        if (buffered < 64) return;
        blocks(buffer, 1);
        buffered = 0;
    }
    blocks(p, size / 64);
    p += size / 64 * 64;
    size %= 64;
    if (size) std::memcpy(buffer, p, size);
    buffered = size;
}
