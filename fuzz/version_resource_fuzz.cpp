// The version resource reader on any bytes: it never reads outside the
// block, and a name it reports for OriginalFilename is one of the strings
// it found.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/bootstrapper.h"
#include "tools/version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes block(reinterpret_cast<const char*>(data), size);
    const std::vector<std::u16string> names = VersionStrings(block, "OriginalFilename");
    const bool named = NamesOriginalFile(block, kBootstrapperOriginalName);
    if (named && names.empty()) std::abort();
    for (const std::u16string& name : names) {
        if (name.size() * 2 > size) std::abort();
    }
    // Locations from the same bytes: a followed one is always https.
    if (IsBootstrapperLocation(TextFromBytes(block), "https://go.microsoft.com/l")) {
        const char scheme[] = "https://";
        if (size < 8) std::abort();
        for (size_t i = 0; i < 8; ++i) {
            if ((block[i] | 0x20) != scheme[i] && block[i] != scheme[i]) std::abort();
        }
    }
    return 0;
}
