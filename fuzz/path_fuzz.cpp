// The path rules on arbitrary bytes: no crash, and the properties callers
// rely on. Double-byte characters are units: a trail byte 0x2F or 0x5C is no
// separator.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/path.h"

namespace {

// Calls f(unitStart, unitLength) for each unit of the text.
template <typename F>
void ForEachUnit(const Text& s, F f) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
        f(i, n);
        i += n;
    }
}

bool HasSingleByte(const Text& s, char c) {
    bool found = false;
    ForEachUnit(s, [&](size_t i, size_t n) { found |= n == 1 && s[i] == c; });
    return found;
}

bool HasDoubleBackslash(const Text& s) {
    bool previous = false, found = false;
    ForEachUnit(s, [&](size_t i, size_t n) {
        const bool slash = n == 1 && s[i] == '\\';
        found |= previous && slash;
        previous = slash;
    });
    return found;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Text path(reinterpret_cast<const char*>(data), size);
    const Text text = TextFromBytes(path);

    const Text normal = NormaliseSeparators(path);
    Check(!HasSingleByte(normal, '/'));
    if (!HasDoubleBackslash(normal)) Check(NormaliseSeparators(normal) == normal);

    const Text directory = DirectoryPart(path);
    Check(directory.empty() || (normal.compare(0, directory.size(), directory) == 0 && directory.back() == '\\'));

    const Text name = FileNamePart(path);
    Check(name.size() <= text.size() && text.compare(text.size() - name.size(), name.size(), name) == 0);

    if (IsSafeRelativePath(path)) {
        Check(!text.empty() && text[0] != '/' && text[0] != '\\');
        Check(!HasSingleByte(text, ':'));
        Check(IsSafeRelativePath(normal));
    }
    return 0;
}
