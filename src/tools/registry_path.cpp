// Splitting a stored registry text into key path and value name.
#include "tools/registry_path.h"

#include "util/text_search.h"

RegistryValuePath SplitRegistryPath(const Text& input) {
    const Text stored = TextFromBytes(input);
    RegistryValuePath result;
    const int last = FindTextBackward(stored, "\\");
    // With no backslash, the whole text is the value name and keyPath stays empty, which addresses
    // the root key itself.
    if (last < 0) {
        result.valueName = stored;
        return result;
    }
    size_t start = 0;
    // The position is 1-based, so cut is the backslash's index: "Software\X\Size" gives last 11,
    // cut 10, key "Software\X", value "Size".
    const size_t cut = static_cast<size_t>(last - 1);
    while (start < cut && stored[start] == '\\') ++start;
    result.keyPath = stored.substr(start, cut - start);
    result.valueName = stored.substr(cut + 1);
    return result;
}
