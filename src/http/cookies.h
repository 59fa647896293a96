// Cookie texts and the collection of "Set-Cookie" values from a response's
// header text. A cookie text is name=value pairs separated by "; " with
// nothing after the last pair; names and values are taken byte for byte (no
// trimming, no decoding, no case folding, attributes are not recognised).
// Nothing here keeps state between calls: there is no cookie store.
#pragma once

#include <utility>
#include <vector>

#include "util/text.h"

// An ordered list of name and value pairs. Names compare byte for byte and
// case-sensitively. Filled only through SetValue it never holds a name twice.
class NameValueList {
public:
    // The value of the first pair with this name; empty when there is none.
    Text GetValue(const Text& name) const;
    // Replaces the value of the first pair with this name in place, or
    // appends a new pair at the end.
    void SetValue(const Text& name, const Text& value);
    // Removes the first pair with this name, if any.
    void RemoveName(const Text& name);
    // name, inner, value for every pair, outer between consecutive pairs.
    Text JoinPairs(const Text& inner, const Text& outer) const;

private:
    std::vector<std::pair<Text, Text>> pairs_;
};

// One pair per name, at the place of its first occurrence with the value of
// its last; pieces without "=" are dropped. Only "; " separates pairs, so
// "a=1;b=2" is one pair named a.
Text NormalizeCookies(const Text& cookies);

// Cuts text at its first "=". False (name and value emptied) when there is
// none; either part may be empty.
bool SplitAtFirst(const Text& text, Text& name, Text& value);

// Every non-empty piece between an occurrence of left and the next
// occurrence of right after it, in order, joined by separator. Empty text or
// an empty marker gives the empty text; a left marker with no right marker
// after it ends the collection.
Text CollectBetween(const Text& text, const Text& left, const Text& right, bool ignoreCase,
                    const Text& separator);

// The name=value part of every "Set-Cookie: " header line (any letter case),
// in order, joined by "; ". Each part ends at the first ";" or at the end of
// its own line (CR or LF), so a header without attributes never swallows the
// lines after it and no part holds a line break.
Text CollectSetCookies(const Text& headers);
