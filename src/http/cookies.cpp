/*
 * Keeps cookie pairs in an insertion-ordered list and builds cookie texts by splitting, merging
 * and joining them. SplitAtFirst and CollectBetween work on the 1-based positions FindText
 * returns, where a result below 1 means nothing was found. NormalizeCookies merges pairs through
 * NameValueList, and CollectSetCookies runs CollectBetween over each header line.
 */
#include "http/cookies.h"

#include <algorithm>

#include "util/text_search.h"

namespace {

// One search serves both the const and the mutable list: auto returns the matching kind of
// iterator.
template <typename Pairs>
auto FindName(Pairs& pairs, const Text& name) {
    return std::find_if(pairs.begin(), pairs.end(),
                        [&](const auto& pair) { return pair.first == name; });
}

}  // namespace

Text NameValueList::GetValue(const Text& name) const {
    auto it = FindName(pairs_, name);
    return it == pairs_.end() ? Text() : it->second;
}

void NameValueList::SetValue(const Text& name, const Text& value) {
    auto it = FindName(pairs_, name);
    if (it == pairs_.end())
        pairs_.emplace_back(name, value);
    else
        it->second = value;
}

void NameValueList::RemoveName(const Text& name) {
    auto it = FindName(pairs_, name);
    if (it != pairs_.end()) pairs_.erase(it);
}

Text NameValueList::JoinPairs(const Text& inner, const Text& outer) const {
    Text joined;
    for (size_t i = 0; i < pairs_.size(); ++i) {
        if (i > 0) joined += outer;
        joined += pairs_[i].first;
        joined += inner;
        joined += pairs_[i].second;
    }
    return joined;
}

Text NormalizeCookies(const Text& cookies) {
    NameValueList list;
    Text name, value;
    for (const Text& piece : SplitText(cookies, "; ")) {
        // A later duplicate name overwrites the value but keeps the first position, so "a=1; b=2;
        // a=3" gives "a=3; b=2".
        if (SplitAtFirst(piece, name, value)) list.SetValue(name, value);
    }
    return list.JoinPairs("=", "; ");
}

bool SplitAtFirst(const Text& text, Text& name, Text& value) {
    const Text whole = TextFromBytes(text);
    const int position = FindText(whole, "=");
    // Only a missing "=" fails: "=x" has its "=" at position 1 and splits into an empty name and
    // "x".
    if (position < 1) {
        name.clear();
        value.clear();
        return false;
    }
    // With "a=1" the "=" is at position 2, so the name is the first byte and the value is
    // everything after it.
    name = whole.substr(0, static_cast<size_t>(position - 1));
    value = whole.substr(static_cast<size_t>(position));
    return true;
}

Text CollectBetween(const Text& text, const Text& left, const Text& right, bool ignoreCase,
                    const Text& separator) {
    const Text whole = TextFromBytes(text);
    const Text leftMarker = TextFromBytes(left);
    const Text rightMarker = TextFromBytes(right);
    if (whole.empty() || leftMarker.empty() || rightMarker.empty()) return Text();

    Text collection;
    bool any = false;
    int from = 1;
    for (;;) {
        const int found = FindText(whole, leftMarker, from, ignoreCase);
        if (found < 1) break;
        // start is the 1-based position just past the left marker. With "Set-Cookie: a=1;" it is
        // 13 and the ";" is found at 16, so three bytes from index 12 give "a=1".
        const int start = found + static_cast<int>(leftMarker.size());
        const int end = FindText(whole, rightMarker, start, ignoreCase);
        if (end < 1) break;
        // Adjacent markers give an empty piece, which is skipped without adding a separator.
        if (end > start) {
            if (any) collection += separator;
            collection.append(whole, static_cast<size_t>(start - 1), static_cast<size_t>(end - start));
            any = true;
        }
        from = end + static_cast<int>(rightMarker.size());
    }
    return collection;
}

Text CollectSetCookies(const Text& headers) {
    // Lines are cut at every CR and LF byte: line ends belong to the protocol,
    // not to the text, so a lead byte before them does not join them.
    const Text text = TextFromBytes(headers);
    Text collected;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == Text::npos) end = text.size();
        // The appended ";" ends a value that has no attributes at its line's end.
        const Text pieces =
            CollectBetween(text.substr(start, end - start) + ";", "Set-Cookie: ", ";", true, "; ");
        if (!pieces.empty()) {
            if (!collected.empty()) collected += "; ";
            collected += pieces;
        }
        // Skips one line-end byte; the other byte of a CR LF pair then makes an empty line, which
        // collects nothing.
        start = end + 1;
    }
    return collected;
}
