// SHA-256 after FIPS 180-4, section 6.2: the message schedule is kept in a
// ring of 16 words, computed as the rounds need it.
#include "util/sha256.h"

#include <cstring>

#include "util/hash_blocks.h"
#include "util/sha256_shani.h"

namespace {

// The 64 round constants, kRound[t] added in round t; the extension path is handed the same table.
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t Rotr(uint32_t x, int s) { return (x >> s) | (x << (32 - s)); }

// Reads four bytes most significant first, as SHA-256 takes its message words; each byte is
// widened before shifting so no shift reaches an int's sign bit.
inline uint32_t BigEndianWord(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The processor is probed once, on first use, and the answer kept for every later object.
bool HaveShaExtensions() {
    static const bool present = ShaExtensionsPresent();
    return present;
}

}  // namespace

// extensions_ is set only when Best is asked for and the processor has the SHA extensions; any
// other path value forces the portable loop.
Sha256::Sha256(Sha256Path path) : extensions_(path == Sha256Path::Best && HaveShaExtensions()) { Reset(); }

void Sha256::Reset() {
    const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(state_, initial, sizeof state_);
    length_ = 0;
    buffered_ = 0;
}

// Both paths take count whole 64-byte blocks at p and update state_ in place.
void Sha256::Blocks(const uint8_t* p, size_t count) {
    if (extensions_) {
        Sha256BlocksWithShaExtensions(state_, kRound, p, count);
        return;
    }
    for (; count; --count, p += 64) {
        uint32_t w[16];
        // The first 16 schedule words are the block's words, read big-endian.
        for (int i = 0; i < 16; ++i) w[i] = BigEndianWord(p + 4 * i);
        uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
        for (int t = 0; t < 64; ++t) {
            if (t >= 16) {
                // From round 16 on, slot t & 15 still holds w[t-16] and is replaced by w[t] =
                // w[t-16] + s0(w[t-15]) + w[t-7] + s1(w[t-2]), all read from the ring; at t = 16,
                // slot 0 (w0) is combined with slots 1, 9 and 14.
                const uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
                const uint32_t s0 = Rotr(w15, 7) ^ Rotr(w15, 18) ^ (w15 >> 3);
                const uint32_t s1 = Rotr(w2, 17) ^ Rotr(w2, 19) ^ (w2 >> 10);
                w[t & 15] += s0 + w[(t - 7) & 15] + s1;
            }
            // Ch is written as g ^ (e & (f ^ g)), which takes f's bit where e has a 1 and g's
            // where it has a 0.
            const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) + kRound[t] + w[t & 15];
            // Maj is written as (a & b) | (c & (a | b)): a bit set in at least two of a, b and c.
            const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));
            // The working words shift down one place; only e and a take new values.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The working words are added into the state, wrapping modulo 2^32.
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
        state_[4] += e;
        state_[5] += f;
        state_[6] += g;
        state_[7] += h;
    }
}

void Sha256::Update(const void* data, size_t size) {
    length_ += size;
    FeedBlocks(buffer_, buffered_, static_cast<const uint8_t*>(data), size,
               [this](const uint8_t* p, size_t count) { Blocks(p, count); });
}

void Sha256::Final(uint8_t digest[32]) {
    // Taken before the padding's own Update raises length_.
    const uint64_t bits = length_ * 8;
    uint8_t padding[72] = {0x80};
    // Brings the fill to 56 past a block boundary: 10 bytes buffered give 46, and 60 give 60, so
    // the 68 bytes added end exactly at 128.
    const size_t padLength = (buffered_ < 56 ? 56 : 120) - buffered_;
    // The bit length follows the zeros, most significant byte first; padding has room for the
    // largest case, 64 + 8 bytes.
    for (int i = 0; i < 8; ++i) padding[padLength + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(padding, padLength + 8);
    // Each state word goes out big-endian, state_[0] first.
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(state_[i]);
    }
}

Text Sha256::FinalHex() {
    uint8_t digest[32];
    Final(digest);
    static const char kHex[] = "0123456789abcdef";
    Text hex(64, '0');
    for (int i = 0; i < 32; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 15];
    }
    return hex;
}

// One-shot digest over a fresh object, so no Reset is needed.
Text Sha256Hex(const Bytes& b) {
    Sha256 sha;
    sha.Update(b);
    return sha.FinalHex();
}
