// Reading a block of HTTP header lines: the raw response headers WinHTTP
// hands over and the head of a request that publish's serve receives.
//
// The block is "Name: value" lines, each ended by CR LF; the last line may
// lack its CR LF. The lines are cut at CR LF byte by byte: line ends belong
// to the protocol, so a CP936 lead byte before them does not join them, and
// a lone CR or LF stays inside its line. The first line is skipped when it
// is a status line ("HTTP/..."). A line without a colon (an empty line, the
// blank line that ends a head) is no header and is passed over.
//
// A header's name is the text before the line's first colon, exactly as it
// stands; its value is the rest of the line with spaces and tabs trimmed at
// both ends. Names are compared in any letter case. Nothing is decoded: a
// value's bytes, 0x80..0xFF included, are returned as they came.
//
// A folded continuation line (one that begins with a space or a tab, a form
// HTTP/1.1 no longer allows) is not joined to the line before it: that
// header keeps its first line's value. If the continuation holds a colon it
// is read as a line of its own whose name begins with white space, so it
// matches no header name; the content coding (content_coding.h) trims names
// on purpose, so that a body that may be encoded is never taken as the file.
#pragma once

#include <cstddef>

#include "util/text.h"

struct HeaderField {
    Text name;   // as it stands before the colon
    Text value;  // spaces and tabs trimmed
};

// The header lines of a block, one at a time, in order.
class HeaderLineReader {
public:
    explicit HeaderLineReader(const Text& block);
    // The next header line; false when there is none left.
    bool Next(HeaderField& field);

private:
    const Text& block_;
    size_t at_ = 0;
};

// The values of every line with this name (any letter case), in order.
TextList HeaderValues(const Text& block, const Text& name);

// The value of the header name (any letter case). False (and value emptied)
// when the header is absent or appears more than once: a repeated validator
// or range is two answers in one, and neither can be trusted.
bool SingleHeaderValue(const Text& block, const Text& name, Text& value);

// The value of the first line with this name (any letter case), or empty.
Text FirstHeaderValue(const Text& block, const Text& name);
