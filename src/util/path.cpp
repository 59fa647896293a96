#include "util/path.h"

#include "util/text_search.h"

namespace {

// Applies f to every single-byte unit of path, passing double-byte
// characters through untouched.
template <typename F>
Text MapSingleBytes(const Text& path, F f) {
    Text out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (IsLeadByte(c) && i + 1 < path.size()) {
            out += path[i];
            out += path[++i];
            continue;
        }
        f(out, path[i]);
    }
    return out;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

Text NormaliseSeparators(const Text& input) {
    const Text path = TextFromBytes(input);
    const Text slashes = MapSingleBytes(path, [](Text& out, char c) { out += c == '/' ? '\\' : c; });
    // Second pass: every pair "\\" becomes one "\", over non-overlapping
    // pairs, so "\\\" gives "\\". Double-byte characters are units.
    Text out;
    out.reserve(slashes.size());
    for (size_t i = 0; i < slashes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(slashes[i]);
        if (IsLeadByte(c) && i + 1 < slashes.size()) {
            out += slashes[i];
            out += slashes[++i];
            continue;
        }
        out += slashes[i];
        if (c == '\\' && i + 1 < slashes.size() && slashes[i + 1] == '\\') ++i;
    }
    return out;
}

Text DirectoryPart(const Text& path) {
    const Text p = NormaliseSeparators(path);
    const int last = FindTextBackward(p, "\\");
    if (last < 0) return Text();
    return p.substr(0, static_cast<size_t>(last));
}

Text FileNamePart(const Text& input) {
    const Text path = TextFromBytes(input);
    size_t start = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsLeadByte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
            ++i;
            continue;
        }
        if (IsSeparator(path[i])) start = i + 1;
    }
    return path.substr(start);
}

bool IsSafeRelativePath(const Text& input) {
    if (input.empty() || input.find('\0') != Text::npos) return false;
    const Text path = input;
    if (IsSeparator(path[0])) return false;  // rooted, or a UNC name
    // ":" anywhere: a drive ("C:x"), a stream ("a:b") or a device form.
    Text component;
    bool ok = true;
    auto endComponent = [&]() {
        // ".." climbs out; Windows also drops trailing dots and spaces, so
        // ". ." or "..." would resolve to something unexpected as well.
        if (!component.empty()) {
            size_t k = component.size();
            while (k > 0 && (component[k - 1] == '.' || component[k - 1] == ' ')) --k;
            if (k == 0 && component.find('.') != Text::npos && component != ".") ok = false;
        }
        component.clear();
    };
    for (size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (IsLeadByte(c)) {
            // A lead byte without a valid second byte is no character: the
            // byte after it, a "?" or ":" say, may well be read on its own.
            if (i + 1 >= path.size() || !IsTrailByte(static_cast<unsigned char>(path[i + 1]))) return false;
            component += path[i];
            component += path[++i];
            continue;
        }
        if (c == ':') return false;
        if (c < 0x20) return false;  // control characters are no part of a file name
        // Wildcards would make a directory search match other files; "|" and
        // the rest are refused by Windows anyway.
        if (c == '*' || c == '?' || c == '<' || c == '>' || c == '"' || c == '|') return false;
        if (IsSeparator(path[i])) {
            endComponent();
            continue;
        }
        component += path[i];
    }
    endComponent();
    return ok;
}
