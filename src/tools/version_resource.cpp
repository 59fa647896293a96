#include "tools/version_resource.h"

#include <cstdint>

#include "util/ascii.h"

namespace {

struct Node {
    size_t end = 0;            // just past the node (its length from its start)
    std::u16string key;
    size_t valueBegin = 0;     // after the key and its padding
    size_t childrenBegin = 0;  // after the value and its padding; at most end
};

size_t Align4(size_t offset) { return (offset + 3) & ~size_t(3); }

unsigned Word(const Bytes& block, size_t at) {
    return static_cast<unsigned char>(block[at]) | static_cast<unsigned>(static_cast<unsigned char>(block[at + 1])) << 8;
}

// The node that starts at `at` and must end by limit.
bool ReadNode(const Bytes& block, size_t at, size_t limit, Node& node) {
    const size_t header = 6;
    if (at > limit || limit - at < header) return false;
    const size_t length = Word(block, at);
    if (length < header || length > limit - at) return false;
    node.end = at + length;
    const size_t valueLength = Word(block, at + 2);
    const unsigned type = Word(block, at + 4);
    node.key.clear();
    size_t i = at + header;
    for (;;) {
        if (node.end - i < 2) return false;  // the key's NUL is missing
        const char16_t c = static_cast<char16_t>(Word(block, i));
        i += 2;
        if (c == 0) break;
        node.key += c;
    }
    node.valueBegin = Align4(i);
    const size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
    node.childrenBegin = Align4(node.valueBegin + valueBytes);
    // A leaf may end right after its key or value without padding.
    if (node.valueBegin > node.end) node.valueBegin = node.end;
    if (node.childrenBegin > node.end) node.childrenBegin = node.end;
    return true;
}

// The children of parent, in order; false when one does not fit.
bool Children(const Bytes& block, const Node& parent, std::vector<Node>& children) {
    children.clear();
    for (size_t at = parent.childrenBegin; at < parent.end;) {
        Node child;
        if (!ReadNode(block, at, parent.end, child)) return false;
        children.push_back(child);
        at = Align4(child.end);
    }
    return true;
}

// A string's value: UTF-16 units up to its first NUL or the node's end.
std::u16string StringValue(const Bytes& block, const Node& node) {
    std::u16string value;
    for (size_t i = node.valueBegin; node.end - i >= 2; i += 2) {
        const char16_t c = static_cast<char16_t>(Word(block, i));
        if (c == 0) break;
        value += c;
    }
    return value;
}

bool KeyIs(const std::u16string& key, const char* ascii) {
    size_t i = 0;
    for (; ascii[i]; ++i) {
        if (i >= key.size() || key[i] != static_cast<unsigned char>(ascii[i])) return false;
    }
    return i == key.size();
}

}  // namespace

std::vector<std::u16string> VersionStrings(const Bytes& block, const char* key) {
    std::vector<std::u16string> values;
    Node root;
    if (!ReadNode(block, 0, block.size(), root) || !KeyIs(root.key, "VS_VERSION_INFO")) return {};
    std::vector<Node> sections, tables, strings;
    if (!Children(block, root, sections)) return {};
    for (const Node& section : sections) {
        if (!KeyIs(section.key, "StringFileInfo")) continue;
        if (!Children(block, section, tables)) return {};
        for (const Node& table : tables) {
            if (!Children(block, table, strings)) return {};
            for (const Node& string : strings) {
                if (KeyIs(string.key, key)) values.push_back(StringValue(block, string));
            }
        }
    }
    return values;
}

bool NamesOriginalFile(const Bytes& block, const char* fileName) {
    const std::vector<std::u16string> names = VersionStrings(block, "OriginalFilename");
    if (names.empty()) return false;
    for (const std::u16string& name : names) {
        size_t i = 0;
        for (; fileName[i]; ++i) {
            if (i >= name.size() ||
                AsciiLower(name[i]) != AsciiLower(static_cast<char16_t>(static_cast<unsigned char>(fileName[i]))))
                return false;
        }
        if (i != name.size()) return false;
    }
    return true;
}
