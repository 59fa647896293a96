// The Content-Encoding of an answer, read from its header text (CR LF
// separated "Name: value" lines). WinHTTP, where it decompresses at all,
// undoes one gzip or deflate layer and nothing else, so only that is worth
// taking; any other coding, or more than one, leaves a body that is not the
// file it claims to be.
#pragma once

#include "util/text.h"

enum class ContentCoding {
    Identity,    // no Content-Encoding, or only "identity" (or empty values)
    Compressed,  // exactly one "gzip" or "deflate", any letter case
    Other,       // anything else: unknown codings, lists, repeated headers
};

ContentCoding ClassifyContentCoding(const Text& headers);
