// Shared text types and the small text helpers every subsystem uses.
//
// Text is a byte string in code page 936: a byte 0x81..0xFE is the lead byte
// of a double-byte character. A Text ends at its first NUL byte. Bytes is a
// counted buffer that may hold NULs (file contents, HTTP bodies). Both are
// std::string so they move cheaply between the layers; the name in a
// signature says which reading applies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Text = std::string;
using Bytes = std::string;
using TextList = std::vector<Text>;

// 0x81..0xFE starts a double-byte character in code page 936.
inline bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// 0x40..0x7E and 0x80..0xFE are the valid second bytes of one.
inline bool IsTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// The bytes of b up to its first NUL, or all of them when there is none.
Text TextFromBytes(const Bytes& b);

// Gives bytes room for exactly capacity bytes (never less than it holds).
// reserve alone may round up to twice the old room, past a caller's cap.
void ReserveExactly(Bytes& bytes, size_t capacity);

// Cuts text at every occurrence of separator (double-byte characters are
// stepped over as units, matches never overlap). Empty pieces between
// separators are kept; a separator at the very end gives no empty last
// piece. Empty text: empty list. Empty separator: the whole text.
TextList SplitText(const Text& text, const Text& separator);

// Integers in decimal; doubles as "%.13g" formats them.
Text NumberToText(long long value);
Text NumberToText(double value);

// A number written as NumberToText writes it, and nothing else: decimal
// digits without sign, space or leading zero ("0" itself is one), within 64
// bits. For records the program reads back, where one text is one number.
bool ParseCanonicalDecimal(const Text& text, uint64_t& value);

// Lower-case hex of bytes, and back (false for odd lengths and non-hex or
// upper-case digits).
Text HexOf(const Bytes& bytes);
bool BytesOfHex(const Text& hex, Bytes& out);
