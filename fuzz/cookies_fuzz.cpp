// Cookie texts and the Set-Cookie collection on arbitrary bytes: no crash,
// no hang, NormalizeCookies is idempotent and keeps one pair per name, and
// no collected cookie text holds a line break.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "http/cookies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool ignoreCase = data[0] & 1;
    size_t leftLength = data[1] % 16, rightLength = data[2] % 4;
    data += 3;
    size -= 3;
    if (leftLength > size) leftLength = size;
    if (rightLength > size - leftLength) rightLength = size - leftLength;
    auto bytes = [](const uint8_t* p, size_t n) { return Bytes(reinterpret_cast<const char*>(p), n); };
    const Text left = TextFromBytes(bytes(data, leftLength));
    const Text right = TextFromBytes(bytes(data + leftLength, rightLength));
    const Bytes rest = bytes(data + leftLength + rightLength, size - leftLength - rightLength);

    // The whole input as a cookie text.
    const Text once = NormalizeCookies(rest);
    if (NormalizeCookies(once) != once) std::abort();
    std::set<Text> names;
    Text name, value;
    for (const Text& piece : SplitText(once, "; ")) {
        if (!SplitAtFirst(piece, name, value)) std::abort();  // every kept piece is a pair
        if (!names.insert(name).second) std::abort();
    }

    // The whole input as a header block, and with markers of its own.
    const Text cookies = CollectSetCookies(rest);
    if (cookies.find_first_of("\r\n") != Text::npos) std::abort();
    if (NormalizeCookies(NormalizeCookies(cookies)) != NormalizeCookies(cookies)) std::abort();
    const Text collected = CollectBetween(rest, left, right, ignoreCase, "; ");
    if (!collected.empty() && (left.empty() || right.empty())) std::abort();
    if (collected.size() > TextFromBytes(rest).size()) std::abort();
    return 0;
}
