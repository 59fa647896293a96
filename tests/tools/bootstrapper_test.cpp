// The bootstrapper fetch's decisions: the redirect's target, the locations
// followed, the answers saved, the private folders' names.
#include <gtest/gtest.h>

#include "tools/bootstrapper.h"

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

struct BootstrapperLocationCase {
    const char* location;
    bool followed;
};

// The link's host is a name: its registrable domain and the names under it.
TEST(IsBootstrapperLocation, HttpsUnderTheLinksDomain) {
    const Text link = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
    const BootstrapperLocationCase cases[] = {
        {"https://msedge.sf.dl.delivery.mp.microsoft.com/filestreamingservice/files/a/MicrosoftEdgeWebview2Setup.exe",
         true},
        {"https://go.microsoft.com/x.exe", true},
        {"https://microsoft.com/x.exe", true},
        {"https://Download.MICROSOFT.com/x.exe", true},  // host case
        {"HTTPS://download.microsoft.com/x.exe", true},  // scheme case
        {"https://download.microsoft.com:443/x.exe", true},
        {"https://download.microsoft.com", true},
        {"https://download.microsoft.com/x.exe	", true},  // what follows the host is the path's
        {"https://download.microsoft.com/x?y=@evil.net", true},
        // Plain http, other schemes, relative and malformed forms.
        {"http://download.microsoft.com/x.exe", false},
        {"ftp://download.microsoft.com/x.exe", false},
        {"https:download.microsoft.com/x.exe", false},
        {"https:/download.microsoft.com/x.exe", false},
        {"//download.microsoft.com/x.exe", false},
        {"/dl/x.exe", false},
        {" https://download.microsoft.com/x.exe", false},
        {"", false},
        {"https://", false},
        {"https:///x.exe", false},
        // Other domains that only look alike.
        {"https://evilmicrosoft.com/x.exe", false},
        {"https://microsoft.com.evil.net/x.exe", false},
        {"https://microsoft.co/x.exe", false},
        {"https://com/x.exe", false},
        // A user name or password hides the real host from a reader.
        {"https://download.microsoft.com@evil.net/x.exe", false},
        {"https://evil.net@download.microsoft.com/x.exe", false},
        {"https://microsoft.com:443@evil.net/x.exe", false},
        // Characters other parsers read as the end of the host or escapes.
        {"https://evil.net\\.microsoft.com/x.exe", false},
        {"https://evil.net?.microsoft.com/x.exe", false},
        {"https://evil.net#.microsoft.com/x.exe", false},
        {"https://evil.net%2emicrosoft.com/x.exe", false},
        {"https://evil.net .microsoft.com/x.exe", false},
        {"https://evil.net\t.microsoft.com/x.exe", false},
        {"https://\xB0\xA1.microsoft.com/x.exe", false},
        // Ports other than the link's.
        {"https://download.microsoft.com:8443/x.exe", false},
        {"https://download.microsoft.com:80/x.exe", false},
        {"https://download.microsoft.com:/x.exe", false},
        {"https://download.microsoft.com:0/x.exe", false},
        {"https://download.microsoft.com:65979/x.exe", false},  // 443 + 65536
        {"https://download.microsoft.com:4a3/x.exe", false},
        // Empty labels, the trailing dot included, and malformed labels.
        {"https://download.microsoft.com./x.exe", false},
        {"https://download..microsoft.com/x.exe", false},
        {"https://.microsoft.com/x.exe", false},
        {"https://-x.microsoft.com/x.exe", false},
        {"https://x-.microsoft.com/x.exe", false},
        {"https://x_y.microsoft.com/x.exe", false},
        // IP literals are no names under the domain.
        {"https://13.107.4.50/x.exe", false},
        {"https://[::1]/x.exe", false},
        {"https://2130706433/x.exe", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsBootstrapperLocation(c.location, link), c.followed) << c.location;
    }
    // The text ends at its first NUL.
    const char withNul[] = "https://evil.net\0.microsoft.com/";
    EXPECT_FALSE(IsBootstrapperLocation(Text(withNul, sizeof(withNul) - 1), link));
}

TEST(IsBootstrapperLocation, RegistrableDomainOfTheLinksHost) {
    const struct {
        const char* link;
        const char* location;
        bool followed;
    } cases[] = {
        {"https://microsoft.com/l", "https://a.b.microsoft.com/x", true},
        {"https://a.b.microsoft.com/l", "https://c.microsoft.com/x", true},
        // Under a country code's generic second level the domain has three labels.
        {"https://go.microsoft.co.uk/l", "https://dl.microsoft.co.uk/x", true},
        {"https://go.microsoft.co.uk/l", "https://evil.co.uk/x", false},
        {"https://go.microsoft.co.uk/l", "https://co.uk/x", false},
        {"https://go.example.de/l", "https://dl.example.de/x", true},
        {"https://go.example.de/l", "https://other.de/x", false},
        // The link's own port is the one allowed.
        {"https://go.microsoft.com:8443/l", "https://dl.microsoft.com:8443/x", true},
        {"https://go.microsoft.com:8443/l", "https://dl.microsoft.com/x", false},
        // An IP literal has no domain: only itself, with the link's port.
        {"https://127.0.0.1:18443/l", "https://127.0.0.1:18443/dl/edge-setup.exe", true},
        {"https://127.0.0.1:18443/l", "https://127.0.0.1/dl/edge-setup.exe", false},
        {"https://127.0.0.1:18443/l", "https://127.0.0.2:18443/dl/edge-setup.exe", false},
        {"https://127.0.0.1:18443/l", "https://1.127.0.0.1:18443/dl/edge-setup.exe", false},
        {"https://127.0.0.1:18443/l", "https://0.0.1:18443/dl/edge-setup.exe", false},
        {"https://127.0.0.1:18443/l", "https://localhost:18443/dl/edge-setup.exe", false},
        {"https://127.0.0.1:18443/l", "http://127.0.0.1:18443/dl/edge-setup.exe", false},
        // Microsoft's download hosts, whatever the link's host, on port 443.
        {"https://127.0.0.1:18443/l", "https://msedge.sf.dl.delivery.mp.microsoft.com/f/x.exe", true},
        {"https://127.0.0.1:18443/l", "https://msedge.sf.dl.delivery.mp.microsoft.com:18443/f/x.exe", false},
        {"https://127.0.0.1:18443/l", "https://other.dl.delivery.mp.microsoft.com/f/x.exe", false},
        {"", "https://msedge.sf.dl.delivery.mp.microsoft.com/f/x.exe", true},
        // A link that is no https URL names no domain.
        {"", "https://go.microsoft.com/x", false},
        {"http://go.microsoft.com/l", "https://go.microsoft.com/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsBootstrapperLocation(c.location, c.link), c.followed) << c.link << " -> " << c.location;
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
        EXPECT_TRUE(IsBootstrapperFolderName(c.name)) << c.name;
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

}  // namespace
