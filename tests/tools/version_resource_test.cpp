#include "tools/version_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A version resource node as resource compilers lay it out: length, value
// length, type, NUL-ended UTF-16 key, padding to 4 bytes, value, padding,
// children (each padded to 4 bytes).
struct VersionNode {
    std::string key;
    unsigned type;       // 1 text, 0 binary
    Bytes value;         // raw bytes (text: UTF-16 with its NUL)
    unsigned valueLength;
    std::vector<VersionNode> children;
};

void PutWord(Bytes& out, size_t at, unsigned word) {
    out[at] = static_cast<char>(word & 0xFF);
    out[at + 1] = static_cast<char>(word >> 8);
}

void Pad(Bytes& out) {
    while (out.size() % 4) out += '\0';
}

// Appended at a 4-byte boundary of out, as inside a block.
void Write(const VersionNode& node, Bytes& out) {
    Pad(out);
    const size_t start = out.size();
    out.append(6, '\0');
    for (char c : node.key) out += c, out += '\0';
    out.append(2, '\0');
    if (!node.value.empty()) {
        Pad(out);
        out += node.value;
    }
    for (const VersionNode& child : node.children) Write(child, out);
    PutWord(out, start, static_cast<unsigned>(out.size() - start));
    PutWord(out, start + 2, node.valueLength);
    PutWord(out, start + 4, node.type);
}

Bytes Utf16(const std::u16string& text) {
    Bytes out;
    for (char16_t c : text) out += static_cast<char>(c & 0xFF), out += static_cast<char>(c >> 8);
    return out + Bytes(2, '\0');
}

VersionNode String(const std::string& key, const std::u16string& value) {
    return {key, 1, Utf16(value), static_cast<unsigned>(value.size() + 1), {}};
}

VersionNode Table(const std::string& language, std::vector<VersionNode> strings) {
    return {language, 1, Bytes(), 0, strings};
}

// A whole block: the fixed information (52 bytes), string tables, and the
// translation list that real files carry after them.
Bytes Block(std::vector<VersionNode> tables, const std::string& rootKey = "VS_VERSION_INFO") {
    Bytes fixed(52, '\0');
    PutWord(fixed, 0, 0x04BD);
    PutWord(fixed, 2, 0xFEEF);
    const VersionNode root{rootKey, 0, fixed, 52,
                           {{"StringFileInfo", 1, Bytes(), 0, tables},
                            {"VarFileInfo", 1, Bytes(), 0, {{"Translation", 0, Bytes("\x09\x04\xB0\x04", 4), 4, {}}}}}};
    Bytes out;
    Write(root, out);
    return out;
}

const char kName[] = "MicrosoftEdgeWebview2Setup.exe";

Bytes Bootstrapper(const std::u16string& originalName) {
    return Block({Table("040904b0", {String("CompanyName", u"Microsoft Corporation"),
                                     String("OriginalFilename", originalName),
                                     String("ProductName", u"Microsoft Edge Update")})});
}

TEST(VersionStrings, EveryTablesValueOfTheKey) {
    const Bytes block = Block({Table("040904b0", {String("CompanyName", u"A"), String("OriginalFilename", u"a.exe")}),
                               Table("080404b0", {String("OriginalFilename", u"\u7a0b\u5e8f.exe")})});
    EXPECT_EQ(VersionStrings(block, "OriginalFilename"), (std::vector<std::u16string>{u"a.exe", u"\u7a0b\u5e8f.exe"}));
    EXPECT_EQ(VersionStrings(block, "CompanyName"), (std::vector<std::u16string>{u"A"}));
    EXPECT_EQ(VersionStrings(block, "Company"), std::vector<std::u16string>());
    // A value ends at its NUL; an empty value (no value bytes at all) is "".
    VersionNode empty{"OriginalFilename", 1, Bytes(), 0, {}};
    EXPECT_EQ(VersionStrings(Block({Table("040904b0", {empty})}), "OriginalFilename"),
              (std::vector<std::u16string>{u""}));
    const Bytes cut = Block({Table("040904b0", {String("OriginalFilename", std::u16string(u"a.exe\0junk", 10))})});
    EXPECT_EQ(VersionStrings(cut, "OriginalFilename"), (std::vector<std::u16string>{u"a.exe"}));
}

TEST(NamesOriginalFile, Table) {
    const struct {
        Bytes block;
        bool named;
        const char* what;
    } cases[] = {
        {Bootstrapper(u"MicrosoftEdgeWebview2Setup.exe"), true, "the bootstrapper"},
        {Bootstrapper(u"microsoftedgewebview2setup.EXE"), true, "letter case"},
        {Bootstrapper(u"MicrosoftEdgeUpdateSetup64.exe"), false, "another Microsoft program"},
        {Bootstrapper(u"MicrosoftEdgeWebview2Setup.exe.bak"), false, "longer"},
        {Bootstrapper(u"MicrosoftEdgeWebview2Setup.ex"), false, "shorter"},
        {Bootstrapper(u"MicrosoftEdgeWebview2Setup.ex\u0105"), false, "no folding beyond ASCII"},
        {Bootstrapper(u"M\u0130crosoftEdgeWebview2Setup.exe"), false, "no folding beyond ASCII (capital I with dot)"},
        {Bootstrapper(u""), false, "empty name"},
        {Block({Table("040904b0", {String("CompanyName", u"Microsoft Corporation")})}), false, "no OriginalFilename"},
        {Block({}), false, "no string table"},
        {Block({Table("040904b0", {String("OriginalFilename", u"x.exe")}),
                Table("080404b0", {String("OriginalFilename", u"MicrosoftEdgeWebview2Setup.exe")})}),
         false, "one table names another program"},
        {Block({Table("040904b0", {String("OriginalFilename", u"MicrosoftEdgeWebview2Setup.exe")}),
                Table("080404b0", {String("OriginalFilename", u"MICROSOFTEDGEWEBVIEW2SETUP.EXE")})}),
         true, "every table names it"},
        // The name as another key's value, or a key that only starts alike.
        {Block({Table("040904b0", {String("Comments", u"MicrosoftEdgeWebview2Setup.exe")})}), false, "other key"},
        {Block({Table("040904b0", {String("OriginalFilenameX", u"MicrosoftEdgeWebview2Setup.exe")})}), false,
         "longer key"},
        {Block({Table("040904b0", {String("originalfilename", u"MicrosoftEdgeWebview2Setup.exe")})}), false,
         "key case"},
        {Block({Table("040904b0", {String("OriginalFilename", u"MicrosoftEdgeWebview2Setup.exe")})}, "VS_VERSION_INFX"),
         false, "another root"},
        {Bytes(), false, "empty block"},
    };
    for (const auto& c : cases) EXPECT_EQ(NamesOriginalFile(c.block, kName), c.named) << c.what;
}

// A string outside a string table (in the translation list, or the root's
// own child) names nothing.
TEST(NamesOriginalFile, OnlyStringsOfAStringTable) {
    Bytes fixed(52, '\0');
    const VersionNode root{"VS_VERSION_INFO", 0, fixed, 52,
                           {String("OriginalFilename", u"MicrosoftEdgeWebview2Setup.exe"),
                            {"VarFileInfo", 1, Bytes(), 0,
                             {{"StringTable", 1, Bytes(), 0, {String("OriginalFilename", u"MicrosoftEdgeWebview2Setup.exe")}}}}}};
    Bytes block;
    Write(root, block);
    EXPECT_FALSE(NamesOriginalFile(block, kName));
}

// Malformed blocks: never read past the block, never a name from them.
TEST(NamesOriginalFile, MalformedBlocks) {
    const Bytes good = Bootstrapper(u"MicrosoftEdgeWebview2Setup.exe");
    ASSERT_TRUE(NamesOriginalFile(good, kName));
    // Every cut of the block: its root then runs past the end.
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(NamesOriginalFile(good.substr(0, n), kName)) << n;
    }
    // Trailing bytes after the root (GetFileVersionInfo leaves room there) are not read.
    EXPECT_TRUE(NamesOriginalFile(good + Bytes(64, '\xCC'), kName));

    // Each node's length set to each value from 0 to past its parent's end:
    // too short cuts a child or the key, too long runs past the parent. The
    // bytes stay readable; only the node's own length says where it ends.
    std::vector<size_t> nodeStarts;
    for (size_t at = 0; at + 6 <= good.size(); at += 2) {
        // Node keys follow their 6-byte header at a 4-byte boundary.
        static const char* keys[] = {"VS_VERSION_INFO", "StringFileInfo", "040904b0", "CompanyName",
                                     "OriginalFilename", "ProductName", "VarFileInfo", "Translation"};
        for (const char* key : keys) {
            Bytes wide;
            for (const char* k = key; *k; ++k) wide += *k, wide += '\0';
            if (at % 4 == 0 && good.compare(at + 6, wide.size(), wide) == 0) nodeStarts.push_back(at);
        }
    }
    ASSERT_EQ(nodeStarts.size(), 8u);
    // The lengths other than its own with which each node still lets the
    // block name the file, worked out by hand from the layout (offsets 0,
    // 92, 128, 152, 228, 332, 408, 440; lengths 476, 316, 280, 76, 102, 76,
    // 68, 36): a node may lose up to 3 bytes of its end when its next
    // sibling still starts at the same 4-byte boundary; the root may end
    // with the string section (VarFileInfo dropped), the section may take
    // VarFileInfo in as a table, the table may end after OriginalFilename
    // (ProductName then stands as a table of its own), OriginalFilename may
    // take ProductName in as its child, VarFileInfo may end after its key
    // (Translation then stands as a section of its own). Translation lies
    // below VarFileInfo, which is never read: any length of it names.
    const struct {
        const char* key;
        std::vector<unsigned> namedWith;
        bool anyLength;
    } expected[] = {
        {"VS_VERSION_INFO", {408}, false},
        {"StringFileInfo", {384}, false},
        {"040904b0", {202, 203, 204}, false},
        {"CompanyName", {73, 74, 75}, false},
        {"OriginalFilename", {101, 103, 104, 177, 178, 179, 180}, false},
        {"ProductName", {73, 74, 75}, false},
        {"VarFileInfo", {30, 31, 32, 65, 66, 67}, false},
        {"Translation", {}, true},
    };
    for (size_t n = 0; n < nodeStarts.size(); ++n) {
        const size_t start = nodeStarts[n];
        const unsigned original = static_cast<unsigned char>(good[start]) | static_cast<unsigned char>(good[start + 1]) << 8;
        const auto& e = expected[n];
        for (unsigned length = 0; length < good.size() + 8; ++length) {
            if (length == original) continue;
            Bytes changed = good;
            PutWord(changed, start, length);
            const bool named = NamesOriginalFile(changed, kName);
            const bool listed = std::find(e.namedWith.begin(), e.namedWith.end(), length) != e.namedWith.end();
            EXPECT_EQ(named, e.anyLength || listed) << e.key << " at " << start << ", length " << length;
            if (named) {
                const std::vector<std::u16string> names = VersionStrings(changed, "OriginalFilename");
                EXPECT_EQ(names, (std::vector<std::u16string>{u"MicrosoftEdgeWebview2Setup.exe"})) << start << " " << length;
            }
        }
    }
    // A string that runs past its table, and a table cut inside a string.
    const size_t table = nodeStarts[2];
    const size_t name = nodeStarts[4];
    const unsigned tableLength = static_cast<unsigned char>(good[table]) | static_cast<unsigned char>(good[table + 1]) << 8;
    Bytes longString = good;
    PutWord(longString, name, static_cast<unsigned>(table + tableLength - name + 4));
    EXPECT_FALSE(NamesOriginalFile(longString, kName));
    Bytes cutTable = good;
    PutWord(cutTable, table, static_cast<unsigned>(name + 10 - table));
    EXPECT_FALSE(NamesOriginalFile(cutTable, kName));
    // A key without its NUL inside its node.
    Bytes noNul = good;
    PutWord(noNul, 0, 6 + 10);  // root ends inside "VS_VERSION_INFO"
    EXPECT_FALSE(NamesOriginalFile(noNul, kName));
}

}  // namespace
