// SplitText on arbitrary bytes: never crashes, and joining the pieces with
// the separator gives the text back (less a separator it ended with).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t sepLength = data[0] % 8;
    if (sepLength > size - 1) sepLength = size - 1;
    const Text separator = TextFromBytes(Bytes(reinterpret_cast<const char*>(data + 1), sepLength));
    const Text text = TextFromBytes(Bytes(reinterpret_cast<const char*>(data + 1 + sepLength), size - 1 - sepLength));
    const TextList pieces = SplitText(text, separator);
    if (text.empty()) {
        if (!pieces.empty()) std::abort();
        return 0;
    }
    if (separator.empty()) {
        if (pieces.size() != 1 || pieces[0] != text) std::abort();
        return 0;
    }
    Text joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) joined += separator;
        joined += pieces[i];
    }
    if (joined != text && joined + separator != text) std::abort();
    return 0;
}
