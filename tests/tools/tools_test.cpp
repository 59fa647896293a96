#include <gtest/gtest.h>

#include "tools/tools.h"

namespace {

struct BetweenCase {
    const char* text;
    const char* left;
    const char* right;
    const char* expected;
};

TEST(TrimmedTextBetween, Table) {
    const BetweenCase cases[] = {
        {"Location: http://x/a\r\n", "Location:", "\r\n", "http://x/a"},
        {"location:   http://x/a  \r\n", "LOCATION:", "\r\n", "http://x/a"},  // case and spaces
        {"Location: http://x/a\t\r\n", "Location:", "\r\n", "http://x/a\t"},      // a tab stays
        {"Location:\r\n", "Location:", "\r\n", ""},                                  // right directly after left
        {"Location: a", "Location:", "\r\n", ""},                                    // right missing
        {"Host: x\r\n", "Location:", "\r\n", ""},                                    // left missing
        {"[a]b]", "[", "]", "a"},                                                    // first right after left
        {"]x[y]", "[", "]", "y"},                                                    // right before left is ignored
        {"", "[", "]", ""},
        {"[a]", "", "]", ""},
        {"[a]", "[", "", ""},
        {"[a]", "[a]", "]", ""},                                                     // nothing after left
        // Full-width spaces 0xA1 0xA1 trim like half-width ones.
        {"[\xA1\xA1 ab \xA1\xA1]", "[", "]", "ab"},
        {"[\xA1\xA1\xA1\xA1]", "[", "]", ""},
        // 0xB0 0xA1 is one character whose trail byte is 0xA1: a lone 0xA1
        // after it is no full-width space, and the character stays whole.
        {"[\xB0\xA1\xA1\xA1]", "[", "]", "\xB0\xA1"},
        {"[x\xB0\xA1 ]", "[", "]", "x\xB0\xA1"},
        // CR and LF are not trimmed.
        {"[\r\n a \n]", "[", "]", "\r\n a \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimmedTextBetween(c.text, c.left, c.right), c.expected)
            << "text=" << c.text << " left=" << c.left << " right=" << c.right;
    }
}

TEST(TrimmedTextBetween, TextEndsAtFirstNul) {
    EXPECT_EQ(TrimmedTextBetween(Text("[a\0]", 4), "[", "]"), "");
}

struct LocationCase {
    int status;
    const char* headers;
    const char* expected;
};

TEST(RedirectLocation, Table) {
    const LocationCase cases[] = {
        {301, "HTTP/1.1 301 Moved\r\nLocation: https://h/b.exe\r\nServer: s\r\n\r\n", "https://h/b.exe"},
        {301, "HTTP/1.1 301 Moved\r\nlocation: https://h/b.exe\r\n\r\n", "https://h/b.exe"},
        {301, "HTTP/1.1 301 Moved\r\nLocation: https://h/b.exe\t\r\n\r\n", "https://h/b.exe\t"},
        // Another header ending in "Location" before the real one is not taken.
        {301, "HTTP/1.1 301 Moved\r\nContent-Location: /wrong\r\nLocation: /right\r\n\r\n", "/right"},
        {301, "HTTP/1.1 301 Moved\r\nContent-Location: /wrong\r\n\r\n", ""},
        {301, "Location: /first-line\r\n", "/first-line"},
        {301, "HTTP/1.1 301 Moved\r\nServer: s\r\n\r\n", ""},       // no Location
        {301, "HTTP/1.1 301 Moved\r\nLocation: /x", ""},             // not ended by CR LF
        {302, "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", ""},
        {307, "HTTP/1.1 307 Temporary\r\nLocation: /x\r\n\r\n", ""},
        {200, "HTTP/1.1 200 OK\r\nLocation: /x\r\n\r\n", ""},
        {0, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RedirectLocation(c.status, c.headers), c.expected) << c.status << " " << c.headers;
    }
}

struct DownloadCase {
    int status;
    size_t size;
    bool taken;
};

TEST(IsBootstrapperDownload, OnlyAWholeAnswerWithStatus200) {
    const DownloadCase cases[] = {
        {200, 1, true},
        {200, 2 << 20, true},
        {200, kMaxBootstrapperBytes, true},
        {200, kMaxBootstrapperBytes + 1, false},  // oversized
        {200, 0, false},                          // empty
        // An error page or a redirect carries a body that is no program.
        {404, 1024, false},
        {500, 1024, false},
        {301, 1024, false},
        {302, 1024, false},
        {206, 1024, false},  // a part of it
        {201, 1024, false},
        {0, 1024, false},
        {-200, 1024, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsBootstrapperDownload(c.status, Bytes(c.size, 'M')), c.taken) << c.status << " " << c.size;
    }
}

TEST(BootstrapperFolderName, SixteenHexDigitsOfTheRandomNumber) {
    const struct {
        uint64_t random;
        const char* name;
    } cases[] = {
        {0, "DAdude-WebView2-0000000000000000"},
        {0x0123456789abcdefULL, "DAdude-WebView2-0123456789abcdef"},
        {~0ULL, "DAdude-WebView2-ffffffffffffffff"},
        {0xA, "DAdude-WebView2-000000000000000a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BootstrapperFolderName(c.random), c.name);
        EXPECT_TRUE(IsBootstrapperFolderName(BootstrapperFolderName(c.random))) << c.name;
    }
}

TEST(IsBootstrapperFolderName, NothingButANameItGives) {
    const char* refused[] = {
        "",
        "DAdude-WebView2-",
        "DAdude-WebView2-0123456789abcde",     // 15 digits
        "DAdude-WebView2-0123456789abcdef0",   // 17 digits
        "DAdude-WebView2-0123456789ABCDEF",    // upper case is never written
        "DAdude-WebView2-0123456789abcdeg",
        "dadude-webview2-0123456789abcdef",
        "DAdude-WebView2-01234567\\9abcdef",
        "DAdude-WebView2-0123456789abcde.",
        "DAdude-WebView2-0123456789abcdef\\..",
        " DAdude-WebView2-0123456789abcdef",
        "DAdude-WebView2-0123456789abcdef ",
        "XDAdude-WebView2-123456789abcdef",
        "DADUDE~1",
    };
    for (const char* name : refused) EXPECT_FALSE(IsBootstrapperFolderName(name)) << name;
    // A NUL ends the name: the digits after it do not count.
    EXPECT_FALSE(IsBootstrapperFolderName(Text("DAdude-WebView2-01234567\0abcdef0", 32)));
}

struct SplitCase {
    const char* stored;
    const char* keyPath;
    const char* valueName;
};

TEST(SplitRegistryPath, Table) {
    const SplitCase cases[] = {
        {"\\SYSTEM\\CurrentControlSet\\Control\\Class\\0005\\Settings\\filter\\Rear\\DigitalinputMonitor",
         "SYSTEM\\CurrentControlSet\\Control\\Class\\0005\\Settings\\filter\\Rear", "DigitalinputMonitor"},
        {"\\SYSTEM\\CurrentControlSet\\Control\\Class\\0005\\Settings\\filter\\Rear\\DigitalStereoMix",
         "SYSTEM\\CurrentControlSet\\Control\\Class\\0005\\Settings\\filter\\Rear", "DigitalStereoMix"},
        {"Key\\Sub\\Value", "Key\\Sub", "Value"},
        {"\\\\Key\\Value", "Key", "Value"},
        {"Key\\", "Key", ""},
        {"Value", "", "Value"},
        {"\\Value", "", "Value"},
        // 0x95 0x5C is one character: its trail byte is no separator.
        {"Key\\Na\x95\x5c" "me", "Key", "Na\x95\x5c" "me"},
        {"K\x95\x5c\\V", "K\x95\x5c", "V"},
    };
    for (const auto& c : cases) {
        const RegistryValuePath split = SplitRegistryPath(c.stored);
        EXPECT_EQ(split.keyPath, c.keyPath) << c.stored;
        EXPECT_EQ(split.valueName, c.valueName) << c.stored;
    }
}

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
