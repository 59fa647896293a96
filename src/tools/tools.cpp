#include "tools/tools.h"

#include <cstring>

#include "util/text_search.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the character unit starting at i: 2 for a double-byte
// character, 1 otherwise (a lead byte at the very end stands alone).
size_t UnitLength(const Text& text, size_t i) {
    return IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

bool IsSpaceUnit(const Text& text, size_t i, size_t length) {
    if (length == 1) return text[i] == ' ';
    return static_cast<unsigned char>(text[i]) == 0xA1 && static_cast<unsigned char>(text[i + 1]) == 0xA1;
}

// Drops leading and trailing spaces, walking whole characters so that a
// trail byte 0xA1 of another character is never taken for half a space.
Text TrimSpaces(const Text& text) {
    size_t begin = 0;
    size_t end = 0;
    bool seenOther = false;
    for (size_t i = 0; i < text.size();) {
        const size_t length = UnitLength(text, i);
        if (!IsSpaceUnit(text, i, length)) {
            if (!seenOther) begin = i;
            seenOther = true;
            end = i + length;
        }
        i += length;
    }
    return seenOther ? text.substr(begin, end - begin) : Text();
}

bool EqualsIgnoringCase(const Text& text, size_t begin, size_t end, const char* word) {
    size_t i = begin;
    for (; i < end && *word; ++i, ++word) {
        const char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
        if (c != *word) return false;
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

Text TrimmedTextBetween(const Text& input, const Text& left, const Text& right) {
    const Text text = TextFromBytes(input);
    const size_t leftLength = std::strlen(left.c_str());
    if (text.empty() || leftLength == 0 || !right[0]) return Text();
    const int p = FindText(text, left, 1, true);
    if (p < 0) return Text();
    const int s = p + static_cast<int>(leftLength);
    const int q = FindText(text, right, s, true);
    if (q < 0) return Text();
    return TrimSpaces(text.substr(static_cast<size_t>(s - 1), static_cast<size_t>(q - s)));
}

Text RedirectLocation(int status, const Text& responseHeaders) {
    if (status != 301) return Text();
    // The block starts with the status line; a leading CR LF lets the first
    // line be matched like every other one.
    return TrimmedTextBetween("\r\n" + TextFromBytes(responseHeaders), "\r\nLocation:", "\r\n");
}

RegistryValuePath SplitRegistryPath(const Text& input) {
    const Text stored = TextFromBytes(input);
    RegistryValuePath result;
    const int last = FindTextBackward(stored, "\\");
    if (last < 0) {
        result.valueName = stored;
        return result;
    }
    size_t start = 0;
    const size_t cut = static_cast<size_t>(last - 1);
    while (start < cut && stored[start] == '\\') ++start;
    result.keyPath = stored.substr(start, cut - start);
    result.valueName = stored.substr(cut + 1);
    return result;
}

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

bool IsBootstrapperDownload(int status, const Bytes& body) {
    return status == 200 && !body.empty() && body.size() <= kMaxBootstrapperBytes;
}

namespace {
const char kBootstrapperFolderPrefix[] = "DAdude-WebView2-";
const size_t kBootstrapperFolderDigits = 16;
}  // namespace

Text BootstrapperFolderName(uint64_t random) {
    static const char digits[] = "0123456789abcdef";
    Text name = kBootstrapperFolderPrefix;
    for (int shift = 60; shift >= 0; shift -= 4) name += digits[(random >> shift) & 0xF];
    return name;
}

bool IsBootstrapperFolderName(const Text& input) {
    const Text name = TextFromBytes(input);
    const size_t prefix = sizeof(kBootstrapperFolderPrefix) - 1;
    if (name.size() != prefix + kBootstrapperFolderDigits || name.compare(0, prefix, kBootstrapperFolderPrefix) != 0)
        return false;
    for (size_t i = prefix; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}
