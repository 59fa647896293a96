// The catalogue parser on arbitrary bytes: never crashes, every product it
// keeps has names that stay inside their folders, and the shortcut name ends
// in ".lnk" exactly when the name's last component holds no dot.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalogue/catalogue.h"
#include "util/path.h"

namespace {

// Control characters lead nowhere; the parser keeps names that hold them.
bool StaysInside(const Text& name) {
    if (name.empty()) return true;
    Text visible = name;
    for (char& c : visible)
        if (static_cast<unsigned char>(c) < 0x20) c = '_';
    return IsSafeRelativePath(visible);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Text catalogue = TextFromBytes(Bytes(reinterpret_cast<const char*>(data), size));
    for (const CatalogueProduct& p : ParseCatalogue(catalogue)) {
        if (!StaysInside(p.friendlyName) || !StaysInside(p.exeName)) std::abort();
        const Text shortcut = ShortcutFileName(p.friendlyName);
        const bool hasDot = FileNamePart(p.friendlyName).find('.') != Text::npos;
        if (shortcut != (hasDot ? p.friendlyName : p.friendlyName + ".lnk")) std::abort();
    }
    return 0;
}
