// The catalogue parser on arbitrary bytes: never crashes, every product it
// keeps has a program name that stays inside the install directory and holds
// no wildcard, and every display name gives a shortcut name that is one plain
// file name ending in ".lnk". The same bytes as a digest record (read back
// from the registry): a digest comes only out of a record written exactly as
// DigestRecord writes it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue/catalogue.h"
#include "util/path.h"

namespace {

// Control characters lead nowhere; the parser keeps names that hold them.
Text Visible(const Text& name) {
    Text visible = name;
    for (char& c : visible)
        if (static_cast<unsigned char>(c) < 0x20) c = '_';
    return visible;
}

bool StaysInside(const Text& name) { return name.empty() || IsSafeRelativePath(Visible(name)); }

// Every byte outside a double-byte character (lead byte and valid second
// byte) passes ok, and no lead byte stands alone.
template <typename Ok>
bool EverySingleByte(const Text& text, Ok ok) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (IsLeadByte(c)) {
            if (i + 1 >= text.size() || !IsTrailByte(static_cast<unsigned char>(text[i + 1]))) return false;
            ++i;
            continue;
        }
        if (!ok(c)) return false;
    }
    return true;
}

bool NoPattern(unsigned char c) { return !std::strchr("*?<>\"|", c); }
bool Allowed(unsigned char c) { return c >= 0x20 && !std::strchr("<>:\"/\\|?*", c); }

// One component, nothing Windows refuses, not ending in a dot or space, and
// ".lnk" at the end.
bool IsPlainShortcutName(const Text& name) {
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".lnk") != 0) return false;
    const Text stem = name.substr(0, name.size() - 4);
    if (stem.empty() || stem.back() == '.' || stem.back() == ' ') return false;
    return EverySingleByte(stem, Allowed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Text catalogue = TextFromBytes(Bytes(reinterpret_cast<const char*>(data), size));
    for (const CatalogueProduct& p : ParseCatalogue(catalogue)) {
        if (!StaysInside(p.exeName)) std::abort();
        if (!EverySingleByte(Visible(p.exeName), NoPattern)) std::abort();
        if (!IsPlainShortcutName(ShortcutFileName(p.friendlyName))) std::abort();
    }
    RecordedFile file;
    file.volume = 1;
    file.index = 2;
    file.size = 3;
    file.lastWrite = 4;
    const Text digest = DigestFromRecord(catalogue, file);
    if (!digest.empty() && DigestRecord(file, digest) != catalogue) std::abort();
    return 0;
}
