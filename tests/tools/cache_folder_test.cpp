// Which catalogue names name a cache folder, and where a deletion may start.
#include <gtest/gtest.h>

#include "tools/cache_folder.h"

namespace {

struct NameCase {
    const char* exeName;
    bool namesACacheFolder;
};

TEST(IsCacheFolderName, OnlyOneProgramFileName) {
    const NameCase cases[] = {
        {"product.exe", true},
        {"Product.EXE", true},
        {"game.Exe", true},
        {"a.exe", true},
        {"my game 2.exe", true},
        {"v1.2.exe", true},
        {"\xB2\xFA\xC6\xB7.exe", true},  // "产品.exe"
        {"\x95\x5c.exe", true},            // a trail byte 0x5C is no separator
        // Folders of the roaming profile that are no product's.
        {"Microsoft", false},
        {"Microsoft\\Protect", false},
        {"Mozilla/Firefox/Profiles", false},
        {"Microsoft\\x.exe", false},
        {"vendor/product.exe", false},
        // Ways out of the folder or onto another one.
        {"..\\x.exe", false},
        {"../x.exe", false},
        {"..exe", false},
        {"x..exe", false},
        {"\\x.exe", false},
        {"/x.exe", false},
        {"\\\\server\\share\\x.exe", false},
        {"C:\\x.exe", false},
        {"C:x.exe", false},
        {"x.exe:stream", false},
        {"x.exe::$DATA", false},
        {"x.exe\\", false},
        {"x.exe/", false},
        // Patterns, forbidden and control characters.
        {"*.exe", false},
        {"game?.exe", false},
        {"a<b.exe", false},
        {"a>b.exe", false},
        {"a\"b.exe", false},
        {"a|b.exe", false},
        {"a\tb.exe", false},
        {"a\x7F" "b.exe", false},
        // Short-name aliases (PROGRA~1) can name another folder.
        {"MICROS~1.EXE", false},
        // Not a program file name, or nothing before the extension.
        {"", false},
        {".exe", false},
        {".EXE", false},
        {" .exe", false},
        {"exe", false},
        {"x.ex", false},
        {"x.exe.", false},
        {"x.exe ", false},
        {"x.exe.txt", false},
        {"x.exex", false},
        // Device names reach a device, not a folder.
        {"CON.exe", false},
        {"nul.exe", false},
        {"Com1.exe", false},
        {"LPT9.exe", false},
        {"aux .exe", false},
        {"console.exe", true},
        {"com10.exe", true},
        // Code page 936: a lead byte must be followed by a valid trail byte.
        {"\xB2.exe", false},
        {"\xB2\x3F.exe", false},   // the "?" after a lone lead byte
        {"\x80.exe", false},
        {"\xFF.exe", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsCacheFolderName(c.exeName), c.namesACacheFolder) << '"' << c.exeName << '"';
    }
}

TEST(IsCacheFolderName, NameEndsAtFirstNul) {
    EXPECT_FALSE(IsCacheFolderName(Text("Microsoft\0.exe", 14)));
    EXPECT_TRUE(IsCacheFolderName(Text("a.exe\0x", 7)));
}

struct CacheCase {
    const char* appData;
    const char* exeName;
    const char* expected;  // "" when refused
};

TEST(CacheFolderPath, StaysInsideAppData) {
    const char* base = "C:\\Users\\u\\AppData\\Roaming";
    const CacheCase cases[] = {
        {base, "product.exe", "C:\\Users\\u\\AppData\\Roaming\\product.exe\\"},
        {base, "Product.EXE", "C:\\Users\\u\\AppData\\Roaming\\Product.EXE\\"},
        // One program file name only: anything else could name any folder of the profile.
        {base, "vendor/product.exe", ""},
        {base, "Microsoft", ""},
        {base, "Microsoft\\Protect", ""},
        {base, "Mozilla/Firefox/Profiles", ""},
        {base, "\xB2\xFA\xC6\xB7.exe", "C:\\Users\\u\\AppData\\Roaming\\\xB2\xFA\xC6\xB7.exe\\"},
        {"\\\\server\\share\\u", "p.exe", "\\\\server\\share\\u\\p.exe\\"},
        {base, "", ""},
        {base, "..", ""},
        {base, "..\\Local", ""},
        {base, "a\\..\\..\\x", ""},
        {base, "a/../..", ""},
        {base, "C:\\Windows", ""},
        {base, "\\Windows", ""},
        {base, "/etc", ""},
        {base, "\\\\server\\share", ""},
        {base, "a:b", ""},
        {base, "C:", ""},
        {base, "*", ""},
        {base, "game?.exe", ""},
        // Names that Windows would resolve to the application-data folder itself.
        {base, ".", ""},
        {base, "./", ""},
        {base, " ", ""},
        {base, ". .", ""},
        {base, "a\\ .\\b", ""},
        // The base itself must be a real absolute folder.
        {"", "p.exe", ""},
        {"Roaming", "p.exe", ""},
        {"\\Roaming", "p.exe", ""},
        {"C:", "p.exe", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CacheFolderPath(c.appData, c.exeName), c.expected) << c.appData << " + " << c.exeName;
    }
}

TEST(MayDeleteDirectoryTree, RefusesRootsAndEmptyPaths) {
    const char* refused[] = {"", "   ", "C:", "c:", "C:\\", "C:/", "  D:\\", "C:\\\\", "\\", "/", " \\"};
    for (const char* path : refused) EXPECT_FALSE(MayDeleteDirectoryTree(path)) << '"' << path << '"';
    const char* allowed[] = {"C:\\a", "C:\\a\\", "  C:\\Users\\u\\AppData\\Roaming\\p.exe\\", "\\\\server\\share\\x"};
    for (const char* path : allowed) EXPECT_TRUE(MayDeleteDirectoryTree(path)) << '"' << path << '"';
}

}  // namespace
