// Which names name a product's cache folder, and where a recursive
// deletion may start.
#include "tools/cache_folder.h"

#include <cstring>

#include "util/ascii.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool EqualsIgnoringCase(const Text& text, size_t begin, size_t end, const char* word) {
    size_t i = begin;
    for (; i < end && *word; ++i, ++word) {
        if (AsciiUpper(text[i]) != *word) return false;
    }
    return i == end && !*word;
}

// Windows takes CON, NUL, COM1 and the like for devices even with an
// extension and spaces after them ("nul .exe").
bool IsDeviceName(const Text& name) {
    size_t end = name.find('.');
    if (end == Text::npos) end = name.size();
    while (end > 0 && name[end - 1] == ' ') --end;
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (EqualsIgnoringCase(name, 0, end, device)) return true;
    }
    if (end != 4 || name[3] < '0' || name[3] > '9') return false;
    return EqualsIgnoringCase(name, 0, 3, "COM") || EqualsIgnoringCase(name, 0, 3, "LPT");
}

bool IsAbsoluteDirectory(const Text& path) {
    if (path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) return true;
    return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]);  // a UNC share
}

}  // namespace

bool IsCacheFolderName(const Text& input) {
    const Text name = TextFromBytes(input);
    const size_t extension = 4;  // ".exe"
    if (name.size() <= extension || !EqualsIgnoringCase(name, name.size() - extension, name.size(), ".EXE"))
        return false;
    // One pass over whole characters: the trail byte of a double-byte
    // character (0x5C, 0x7C, 0x7E...) is never read as a character itself.
    bool stemHasName = false;  // more than dots and spaces before ".exe"
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (IsLeadByte(c)) {
            if (i + 1 >= name.size() || !IsTrailByte(static_cast<unsigned char>(name[i + 1]))) return false;
            ++i;
            stemHasName = true;
            continue;
        }
        if (c < 0x20 || c >= 0x7F) return false;  // control characters, and 0x80 and 0xFF, which stand alone
        // Separators and drives lead elsewhere, ":" also to a stream, "*"
        // and "?" are patterns, "~" makes short names (MICROS~1) that alias
        // other folders, and the rest Windows refuses anyway.
        if (std::strchr("\\/:*?\"<>|~", c)) return false;
        if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') return false;
        if (i < name.size() - extension && c != '.' && c != ' ') stemHasName = true;
    }
    return stemHasName && !IsDeviceName(name);
}

Text CacheFolderPath(const Text& appDataInput, const Text& exeNameInput) {
    const Text appData = TextFromBytes(appDataInput);
    const Text exeName = TextFromBytes(exeNameInput);
    if (!IsAbsoluteDirectory(appData)) return Text();
    if (!IsCacheFolderName(exeName)) return Text();
    return appData + "\\" + exeName + "\\";
}

bool MayDeleteDirectoryTree(const Text& input) {
    const Text path = TextFromBytes(input);
    size_t i = 0;
    while (i < path.size() && path[i] == ' ') ++i;
    const Text rest = path.substr(i);
    // What follows an optional drive: only separators (or nothing) is a root.
    const size_t afterDrive = rest.size() >= 2 && IsAsciiLetter(rest[0]) && rest[1] == ':' ? 2 : 0;
    for (size_t k = afterDrive; k < rest.size(); ++k) {
        if (!IsSeparator(rest[k])) return true;
    }
    return false;
}
