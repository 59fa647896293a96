// TextBetween against the plain reference; a non-empty result always sits
// in the text as left marker, result, right marker in a row.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/text_search.h"
#include "util/text_search_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t leftLength = data[0] % 8, rightLength = data[1] % 8;
    data += 2;
    size -= 2;
    if (leftLength > size) leftLength = size;
    if (rightLength > size - leftLength) rightLength = size - leftLength;
    auto bytes = [](const uint8_t* p, size_t n) { return TextFromBytes(Bytes(reinterpret_cast<const char*>(p), n)); };
    const Text left = bytes(data, leftLength);
    const Text right = bytes(data + leftLength, rightLength);
    const Text text = bytes(data + leftLength + rightLength, size - leftLength - rightLength);
    const Text result = TextBetween(text, left, right);
    if (result != reference::Between(text.c_str(), left.c_str(), right.c_str())) std::abort();
    if (!result.empty() && text.find(left + result + right) == Text::npos) std::abort();
    return 0;
}
