// MD5 after RFC 1321. The 64 steps are written out so that every shift and
// constant is an immediate, and the round functions are in the forms with the
// shortest dependency chain through b, c and d:
//   F = d ^ (b & (c ^ d))          (one operation fewer than (b&c)|(~b&d))
//   G = (b & d) + (c & ~d)         (the two halves are disjoint, so + is |;
//                                   c & ~d does not wait for b)
//   H = b ^ c ^ d, I = c ^ (b | ~d)
#include "util/md5.h"

#include <cstring>

#include "util/hash_blocks.h"

namespace {

// s must lie in 1..31, since a shift by 32 is undefined for a 32-bit word; the steps below use
// only 4 to 23.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Reads four bytes as a little-endian word, the order MD5 takes its message in; on a little-endian
// target a memcpy does that with no unaligned load.
inline uint32_t Word(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
#else
    // p[3] is widened first because a byte promoted to int and shifted left by 24 could reach the
    // sign bit; the smaller shifts stay within int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
#endif
}

// Each step macro expands to several statements with no braces, so it must stand as a statement of
// its own, never as the lone body of an if or loop; the caller rotates a, b, c, d between calls so
// the word each step writes changes without any moves.
#define MD5_F(a, b, c, d, x, t, s)                   \
    a += (x) + (t) + ((d) ^ ((b) & ((c) ^ (d)))); \
    a = Rotl(a, s) + (b)
#define MD5_G(a, b, c, d, x, t, s)                 \
    a += (x) + (t) + ((c) & ~(d));                 \
    a += (b) & (d);                                \
    a = Rotl(a, s) + (b)
#define MD5_H(a, b, c, d, x, t, s)          \
    a += (x) + (t) + ((b) ^ (c) ^ (d));     \
    a = Rotl(a, s) + (b)
#define MD5_I(a, b, c, d, x, t, s)          \
    a += (x) + (t) + ((c) ^ ((b) | ~(d)));  \
    a = Rotl(a, s) + (b)

}  // namespace

Md5::Md5() { Reset(); }

void Md5::Reset() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    length_ = 0;
    buffered_ = 0;
}

// Works on local copies of the four state words across all count blocks and stores them back once
// at the end; count is the number of whole 64-byte blocks at p, and zero leaves state_ as it was.
void Md5::Blocks(const uint8_t* p, size_t count) {
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (; count; --count, p += 64) {
        const uint32_t x0 = Word(p), x1 = Word(p + 4), x2 = Word(p + 8), x3 = Word(p + 12);
        const uint32_t x4 = Word(p + 16), x5 = Word(p + 20), x6 = Word(p + 24), x7 = Word(p + 28);
        const uint32_t x8 = Word(p + 32), x9 = Word(p + 36), x10 = Word(p + 40), x11 = Word(p + 44);
        const uint32_t x12 = Word(p + 48), x13 = Word(p + 52), x14 = Word(p + 56), x15 = Word(p + 60);
        // The state before this block, added back after the 64 steps.
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        MD5_F(a, b, c, d, x0, 0xd76aa478, 7);
        MD5_F(d, a, b, c, x1, 0xe8c7b756, 12);
        MD5_F(c, d, a, b, x2, 0x242070db, 17);
        MD5_F(b, c, d, a, x3, 0xc1bdceee, 22);
        MD5_F(a, b, c, d, x4, 0xf57c0faf, 7);
        MD5_F(d, a, b, c, x5, 0x4787c62a, 12);
        MD5_F(c, d, a, b, x6, 0xa8304613, 17);
        MD5_F(b, c, d, a, x7, 0xfd469501, 22);
        MD5_F(a, b, c, d, x8, 0x698098d8, 7);
        MD5_F(d, a, b, c, x9, 0x8b44f7af, 12);
        MD5_F(c, d, a, b, x10, 0xffff5bb1, 17);
        MD5_F(b, c, d, a, x11, 0x895cd7be, 22);
        MD5_F(a, b, c, d, x12, 0x6b901122, 7);
        MD5_F(d, a, b, c, x13, 0xfd987193, 12);
        MD5_F(c, d, a, b, x14, 0xa679438e, 17);
        MD5_F(b, c, d, a, x15, 0x49b40821, 22);

        // Round two takes the words from x1 stepping by 5 modulo 16 (1, 6, 11, 0, ...); round one
        // took them in order.
        MD5_G(a, b, c, d, x1, 0xf61e2562, 5);
        MD5_G(d, a, b, c, x6, 0xc040b340, 9);
        MD5_G(c, d, a, b, x11, 0x265e5a51, 14);
        MD5_G(b, c, d, a, x0, 0xe9b6c7aa, 20);
        MD5_G(a, b, c, d, x5, 0xd62f105d, 5);
        MD5_G(d, a, b, c, x10, 0x02441453, 9);
        MD5_G(c, d, a, b, x15, 0xd8a1e681, 14);
        MD5_G(b, c, d, a, x4, 0xe7d3fbc8, 20);
        MD5_G(a, b, c, d, x9, 0x21e1cde6, 5);
        MD5_G(d, a, b, c, x14, 0xc33707d6, 9);
        MD5_G(c, d, a, b, x3, 0xf4d50d87, 14);
        MD5_G(b, c, d, a, x8, 0x455a14ed, 20);
        MD5_G(a, b, c, d, x13, 0xa9e3e905, 5);
        MD5_G(d, a, b, c, x2, 0xfcefa3f8, 9);
        MD5_G(c, d, a, b, x7, 0x676f02d9, 14);
        MD5_G(b, c, d, a, x12, 0x8d2a4c8a, 20);

        // Round three starts at x5 and steps by 3 (5, 8, 11, 14, 1, ...).
        MD5_H(a, b, c, d, x5, 0xfffa3942, 4);
        MD5_H(d, a, b, c, x8, 0x8771f681, 11);
        MD5_H(c, d, a, b, x11, 0x6d9d6122, 16);
        MD5_H(b, c, d, a, x14, 0xfde5380c, 23);
        MD5_H(a, b, c, d, x1, 0xa4beea44, 4);
        MD5_H(d, a, b, c, x4, 0x4bdecfa9, 11);
        MD5_H(c, d, a, b, x7, 0xf6bb4b60, 16);
        MD5_H(b, c, d, a, x10, 0xbebfbc70, 23);
        MD5_H(a, b, c, d, x13, 0x289b7ec6, 4);
        MD5_H(d, a, b, c, x0, 0xeaa127fa, 11);
        MD5_H(c, d, a, b, x3, 0xd4ef3085, 16);
        MD5_H(b, c, d, a, x6, 0x04881d05, 23);
        MD5_H(a, b, c, d, x9, 0xd9d4d039, 4);
        MD5_H(d, a, b, c, x12, 0xe6db99e5, 11);
        MD5_H(c, d, a, b, x15, 0x1fa27cf8, 16);
        MD5_H(b, c, d, a, x2, 0xc4ac5665, 23);

        // Round four starts at x0 and steps by 7 (0, 7, 14, 5, ...).
        MD5_I(a, b, c, d, x0, 0xf4292244, 6);
        MD5_I(d, a, b, c, x7, 0x432aff97, 10);
        MD5_I(c, d, a, b, x14, 0xab9423a7, 15);
        MD5_I(b, c, d, a, x5, 0xfc93a039, 21);
        MD5_I(a, b, c, d, x12, 0x655b59c3, 6);
        MD5_I(d, a, b, c, x3, 0x8f0ccc92, 10);
        MD5_I(c, d, a, b, x10, 0xffeff47d, 15);
        MD5_I(b, c, d, a, x1, 0x85845dd1, 21);
        MD5_I(a, b, c, d, x8, 0x6fa87e4f, 6);
        MD5_I(d, a, b, c, x15, 0xfe2ce6e0, 10);
        MD5_I(c, d, a, b, x6, 0xa3014314, 15);
        MD5_I(b, c, d, a, x13, 0x4e0811a1, 21);
        MD5_I(a, b, c, d, x4, 0xf7537e82, 6);
        MD5_I(d, a, b, c, x11, 0xbd3af235, 10);
        MD5_I(c, d, a, b, x2, 0x2ad7d2bb, 15);
        MD5_I(b, c, d, a, x9, 0xeb86d391, 21);

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state_[0] = a;
    state_[1] = b;
    state_[2] = c;
    state_[3] = d;
}

// An empty piece returns at once. length_ counts bytes given; FeedBlocks gets the block buffer and
// its fill so that bytes left over from one call join the next, and the lambda hands blocks to
// Blocks.
void Md5::Update(const void* data, size_t size) {
    if (size == 0) return;
    length_ += size;
    FeedBlocks(buffer_, buffered_, static_cast<const uint8_t*>(data), size,
               [this](const uint8_t* p, size_t count) { Blocks(p, count); });
}

void Md5::Final(uint8_t digest[16]) {
    // Padding: 0x80, zeros up to 56 bytes mod 64, then the bit length.
    const uint64_t bits = length_ * 8;
    static const uint8_t pad[64] = {0x80};
    // Pads to 56 bytes past a block boundary so the 8 length bytes end a block: with 20 buffered
    // the pad is 36; with 60 it is 60, filling this block and 56 bytes of the next.
    Update(pad, buffered_ < 56 ? 56 - buffered_ : 120 - buffered_);
    uint8_t tail[8];
    // The bit length goes in low byte first; this Update ends on a block boundary and leaves
    // nothing buffered.
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (8 * i));
    Update(tail, 8);
    // Each state word goes out low byte first, state_[0] first.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
}

Text Md5::FinalHex() {
    uint8_t d[16];
    Final(d);
    static const char hex[] = "0123456789abcdef";
    Text out(32, '0');
    for (int i = 0; i < 16; ++i) {
        // High nibble first, so a byte 0x0f becomes "0f".
        out[2 * i] = hex[d[i] >> 4];
        out[2 * i + 1] = hex[d[i] & 15];
    }
    return out;
}

// One-shot digest over a fresh object, so no Reset is needed.
Text Md5Hex(const Bytes& b) {
    Md5 m;
    m.Update(b);
    return m.FinalHex();
}
