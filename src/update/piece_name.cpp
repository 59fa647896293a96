/*
 * Judges names by what each character may be rather than by forms to refuse: IsPieceName wants 32
 * lower-case hex digits, a dot and an extension, and IsSafeListLine checks each slash-separated
 * folder name with IsDirectoryName before taking the last component as a piece name.
 */
#include "update/piece_name.h"

#include "util/ascii.h"

namespace {

constexpr size_t kDigestLength = 32;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool IsExtensionChar(char c) { return IsAsciiAlnum(c) || c == '-' || c == '_'; }

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 name devices in every folder, also
// with an extension ("nul.txt"): the part before the first "." decides.
bool IsDeviceName(const Text& component) {
    // Only the text before the first dot counts, upper-cased: "nul.txt" and "Com3.log" give NUL
    // and COM3.
    const Text base = AsciiUpper(component.substr(0, component.find('.')));
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* device : kDevices) {
        if (base == device) return true;
    }
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '0' &&
           base[3] <= '9';
}

bool IsDirectoryName(const Text& component) {
    if (component.empty() || component.back() == '.') return false;
    for (char c : component) {
        if (!IsExtensionChar(c) && c != '.') return false;
    }
    return !IsDeviceName(component);
}

}  // namespace

bool IsPieceName(const Text& name) {
    // At least 34 characters with the dot at index 32, so the extension is never empty.
    if (name.size() < kDigestLength + 2 || name[kDigestLength] != '.') return false;
    for (size_t i = 0; i < kDigestLength; ++i) {
        if (!IsLowerHex(name[i])) return false;
    }
    for (size_t i = kDigestLength + 1; i < name.size(); ++i) {
        if (!IsExtensionChar(name[i])) return false;
    }
    return true;
}

bool IsSafeListLine(const Text& line) {
    if (line.empty() || line[0] != '/') return false;
    size_t start = 1;
    // Starting after the leading "/", each folder runs up to the next slash; "//x" gives an empty
    // folder name, which IsDirectoryName refuses.
    for (size_t slash = line.find('/', start); slash != Text::npos; slash = line.find('/', start)) {
        if (!IsDirectoryName(line.substr(start, slash - start))) return false;
        start = slash + 1;
    }
    return IsPieceName(line.substr(start));
}
