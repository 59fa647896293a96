#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <ostream>
#include <thread>

#include "catalogue/catalogue_statement.h"
#include "util/md5.h"

// Failures show the names rather than the object's bytes.
void PrintTo(const CatalogueProduct& p, std::ostream* os) {
    *os << "{\"" << p.friendlyName << "\", \"" << p.exeName << "\"}";
}

namespace {

using Products = std::vector<CatalogueProduct>;

struct ParseCase {
    const char* name;
    Text catalogue;
    Products expected;
};

TEST(ParseCatalogue, LinesAndFields) {
    const ParseCase cases[] = {
        {"plain lines", "A----a.exe\r\nB----b.exe", {{"A", "a.exe"}, {"B", "b.exe"}}},
        {"trailing CR LF adds no line", "A----a.exe\r\n", {{"A", "a.exe"}}},
        {"empty lines anywhere", "\r\n\r\nA----a.exe\r\n\r\nB----b.exe\r\n\r\n", {{"A", "a.exe"}, {"B", "b.exe"}}},
        {"third field ignored", "A----B----C", {{"A", "B"}}},
        {"one field", "A", {}},
        {"empty last field does not count", "A----", {}},
        {"empty friendlyName", "----B", {{"", "B"}}},
        {"empty exeName", "A--------B", {{"A", ""}}},
        {"first four hyphens separate", "A-----B", {{"A", "-B"}}},
        {"no trimming", " A ---- b.exe ", {{" A ", " b.exe "}}},
        {"bare LF does not end a line", "A----a.exe\nB----b.exe\n", {{"A", "a.exe\nB"}}},
        {"bare CR does not end a line", "A----a\rB----b", {{"A", "a\rB"}}},
        // 0x87 0x5C and 0x9C 0x5C: second bytes that look like a backslash.
        {"double-byte names", "嘰淺工具----嘰淺.exe\r\n中文----中文\\子.exe",
         {{"嘰淺工具", "嘰淺.exe"}, {"中文", "中文\\子.exe"}}},
        {"empty catalogue", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCatalogue(c.catalogue), c.expected) << c.name;
}

TEST(ParseCatalogue, ProgramNamesThatNameNoSingleFileInsideTheInstallDirectoryMakeTheLineUnusable) {
    const char* unusable[] = {
        "A----..\\evil.exe", "A----sub\\..\\..\\evil.exe", "A----../evil.exe", "A----C:\\evil.exe",
        "A----C:evil.exe",   "A----\\evil.exe",           "A----/evil.exe",   "A----\\\\host\\share\\evil.exe",
        "A----a.exe:stream",
        // Patterns: a directory search would take them for any matching file.
        "A----*", "A----game?.exe", "A----*.exe", "A----sub\\*", "A----\xB2\xFA*.exe",
        "A----a<b.exe", "A----a>b.exe", "A----a\"b.exe", "A----a|b.exe",
    };
    for (const char* line : unusable) {
        // Each unusable line between two good ones: only the good ones remain.
        const Text catalogue = Text("X----x.exe\r\n") + line + "\r\nY----y.exe";
        EXPECT_EQ(ParseCatalogue(catalogue), (Products{{"X", "x.exe"}, {"Y", "y.exe"}})) << line;
    }
    // A directory inside the install directory is fine.
    EXPECT_EQ(ParseCatalogue("A----tools\\a.exe"), (Products{{"A", "tools\\a.exe"}}));
}

// Windows opens a device, not a file, for these names in any component of a
// path, whatever the extension, in any letter case, and with trailing dots
// or spaces dropped: the program file would be written to a printer port or
// the console, and "installed" stay false. Names that only look alike keep
// their line.
TEST(ParseCatalogue, DeviceNamesAreNoProgramFile) {
    const char* devices[] = {
        "CON",          "con.exe",    "Con.Exe",      "PRN.txt",     "AUX",        "NUL.exe",     "nul",
        "COM1.exe",     "com9",       "LPT1.exe",     "lpt9.dll",    "CONIN$.exe", "conout$",     "con .exe",
        "CON.",         "NUL...",     "CON ",         "aux .",       "AUX.tar.gz", "sub\\NUL.exe", "COM1\\a.exe",
        "tools/lpt3.exe", "a\\b\\prn",
    };
    for (const char* name : devices) {
        const Text catalogue = Text("X----x.exe\r\nA----") + name + "\r\nY----y.exe";
        EXPECT_EQ(ParseCatalogue(catalogue), (Products{{"X", "x.exe"}, {"Y", "y.exe"}})) << name;
    }
    const char* files[] = {
        "COM10.exe", "CONSOLE.exe", "xCON.exe", "LPT.exe", "AUXILIARY", "NUL_.exe", "icon.exe",
        "con-tools\\a.exe", "a.con", "tools\\com.exe",
        // 0x87 0x5C: a second byte that looks like a backslash before "CON".
        "\x87\x5C" "CON.exe",
    };
    for (const char* name : files) EXPECT_EQ(ParseCatalogue(Text("A----") + name), (Products{{"A", name}})) << name;
}

TEST(ParseCatalogue, AnyDisplayNameKeepsItsRowAsItStands) {
    // The display name only names the shortcut, which is cleaned on its own.
    const Text names[] = {"..\\A", "C:\\A", "\\A", "/A", "A:B", "\\\\host\\share", "a*b?", "<>|\"", "CON", "...", "thesis.docx"};
    for (const Text& name : names)
        EXPECT_EQ(ParseCatalogue("X----x.exe\r\n" + name + "----a.exe"), (Products{{"X", "x.exe"}, {name, "a.exe"}}))
            << name;
}

// A name at its cap keeps its line; one byte longer, in either field, and the
// line is no product. Double-byte names count in bytes.
TEST(ParseCatalogue, NamesLongerThanTheirCapMakeTheLineUnusable) {
    const Text atCap(kMaxNameBytes, 'n');
    const Text wideAtCap = Text(kMaxNameBytes % 2, 'n') + [] {
        Text t;
        for (size_t i = 0; i < kMaxNameBytes / 2; ++i) t += "中";
        return t;
    }();
    const Text exeAtCap = Text(kMaxNameBytes - 4, 'e') + ".exe";
    const struct {
        const char* why;
        Text friendlyName, exeName;
        bool usable;
    } cases[] = {
        {"both at the cap", atCap, exeAtCap, true},
        {"double-byte name at the cap", wideAtCap, "a.exe", true},
        {"friendlyName one byte over", atCap + "n", "a.exe", false},
        {"double-byte name one byte over", wideAtCap + "n", "a.exe", false},
        {"exeName one byte over", "A", "e" + exeAtCap, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Products good = {{"X", "x.exe"}};
        Products expected = good;
        if (c.usable) expected.push_back({c.friendlyName, c.exeName});
        EXPECT_EQ(ParseCatalogue("X----x.exe\r\n" + c.friendlyName + "----" + c.exeName), expected);
    }
}

// Only a 200 answer within the catalogue's cap is the catalogue; a UTF-8
// byte-order mark is dropped (and counts towards the cap as received).
TEST(CatalogueFromAnswer, StatusCapAndByteOrderMark) {
    const Text bom = "\xEF\xBB\xBF";
    const Bytes atCap = bom + Bytes(kMaxCatalogueBytes - 3 - 10, 'x') + "----a.exe\n";
    const struct {
        const char* why;
        int status;
        Bytes body, expected;
    } cases[] = {
        {"plain", 200, "A----a.exe", "A----a.exe"},
        {"byte-order mark dropped", 200, bom + "A----a.exe", "A----a.exe"},
        {"at the cap", 200, atCap, atCap.substr(3)},
        {"one byte over the cap", 200, atCap + "x", ""},
        {"error page", 404, "<html>A----a.exe</html>", ""},
        {"no answer", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(CatalogueFromAnswer(c.status, c.body) == c.expected);
    }
}

TEST(DecideDownload, ByState) {
    const struct {
        int row;
        Text state;
        DownloadDecision expected;
    } cases[] = {
        {0, kStateNotInstalled, DownloadDecision::Nothing},
        {1, kStateInstalled, DownloadDecision::TellInstalled},
        {2, kStateDownloading, DownloadDecision::TellDownloading},
        {3, kStateNotInstalled, DownloadDecision::Start},
        {3, kStateNetworkError, DownloadDecision::Start},
        {3, kStateUpdateAvailable, DownloadDecision::Start},  // replaces the stale file
        {3, "", DownloadDecision::Start},
    };
    for (const auto& c : cases) EXPECT_EQ(DecideDownload(c.row, c.state), c.expected) << c.row << " " << c.state;
}

TEST(ShortcutFileName, OneFileNameEndingInLnkWhateverTheDisplayName) {
    const struct {
        Text friendlyName, expected;
    } cases[] = {
        {"产品", "产品.lnk"},
        {"嘰淺", "嘰淺.lnk"},  // second bytes 0x5C are no separators
        // A dot never takes the place of ".lnk": the user's own file of that name stays.
        {"thesis.docx", "thesis.docx.lnk"},
        {"产品 v1.2", "产品 v1.2.lnk"},
        {"淺.x", "淺.x.lnk"},
        {"a.lnk", "a.lnk.lnk"},
        // Separators: the shortcut stays in the desktop folder itself.
        {"a.b\\c", "a.b_c.lnk"},
        {"a/b", "a_b.lnk"},
        {"..\\..\\Windows\\x", ".._.._Windows_x.lnk"},
        {"\\A", "_A.lnk"},
        {"/A", "_A.lnk"},
        {"\\\\host\\share\\x", "__host_share_x.lnk"},
        // Every other character Windows refuses in a file name.
        {"C:\\A", "C__A.lnk"},
        {"a:stream", "a_stream.lnk"},
        {"<>:\"|?*", "_______.lnk"},
        {"a*", "a_.lnk"},
        {"game?", "game_.lnk"},
        {"a\tb\nc\x01\x1f", "a_b_c__.lnk"},
        // A lead byte without a valid second byte cannot hide the byte after it.
        {"\x81*", "__.lnk"},
        {"\x81 x", "_ x.lnk"},
        {"\x81\\x", "\x81\\x.lnk"},  // 0x5C is a valid second byte
        {"a\x81", "a_.lnk"},
        {"\xB2\x7F", "_\x7F.lnk"},
        // Windows drops trailing dots and spaces; they are dropped before ".lnk".
        {"thesis. ", "thesis.lnk"},
        {"a...", "a.lnk"},
        {"a . ", "a.lnk"},
        {"  a", "  a.lnk"},
        // Nothing left: a name of its own.
        {"", "_.lnk"},
        {"...", "_.lnk"},
        {" . ", "_.lnk"},
        // Device names, with any extension and in any case, name no file.
        {"CON", "_CON.lnk"},
        {"con", "_con.lnk"},
        {"Nul.txt", "_Nul.txt.lnk"},
        {"PRN ", "_PRN.lnk"},
        {"aux .x", "_aux .x.lnk"},
        {"COM1", "_COM1.lnk"},
        {"com9.a.b", "_com9.a.b.lnk"},
        {"LPT0", "_LPT0.lnk"},
        {"CONIN$", "_CONIN$.lnk"},
        {"conout$.x", "_conout$.x.lnk"},
        {"COM10", "COM10.lnk"},
        {"CONSOLE", "CONSOLE.lnk"},
        {"xCON", "xCON.lnk"},
        {"a\\CON", "a_CON.lnk"},
        {"\\CON", "_CON.lnk"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortcutFileName(c.friendlyName), c.expected) << c.friendlyName;
}

// A display name that code page 936 cannot write keeps every letter; only
// what no file name may hold is cleaned, as for a CP936 name.
TEST(ShortcutFileName, WideNamesKeepEveryLetter) {
    const struct {
        std::wstring friendlyName, expected;
    } cases[] = {
        {L"Zo\u00EB \uD55C\uAD6D\uC5B4", L"Zo\u00EB \uD55C\uAD6D\uC5B4.lnk"},
        {L"Cr\u00E8me br\u00FBl\u00E9e", L"Cr\u00E8me br\u00FBl\u00E9e.lnk"},
        {L"\U0001F600 smile", L"\U0001F600 smile.lnk"},  // outside the BMP too
        {L"Zo\u00EB: \uD55C/\uAD6D*", L"Zo\u00EB_ \uD55C_\uAD6D_.lnk"},
        {L"..\\\uD55C\\x", L".._\uD55C_x.lnk"},
        {L"\uD55C\t\u00EB\x01", L"\uD55C_\u00EB_.lnk"},
        {L"\u00EB. . ", L"\u00EB.lnk"},
        {L"\u00EB.docx", L"\u00EB.docx.lnk"},
        {L"CON.\u00EB", L"_CON.\u00EB.lnk"},
        {L"CON\u00EB", L"CON\u00EB.lnk"},
        {L"com1 .\uD55C", L"_com1 .\uD55C.lnk"},
        {L" . ", L"_.lnk"},
        {L"", L"_.lnk"},
        {std::wstring(L"\u00EB\0CON", 5), L"\u00EB.lnk"},  // ends at a NUL, as a Text does
    };
    for (const auto& c : cases) EXPECT_EQ(ShortcutFileName(c.friendlyName), c.expected);
    // On ASCII names both rules agree.
    for (const char* ascii : {"thesis.docx", "a.b\\c", "<>:\"|?*", "a\tb", "thesis. ", "...", "Nul.txt", "COM10",
                              "conout$.x", "\\\\host\\share\\x"}) {
        const std::wstring wide(ascii, ascii + Text(ascii).size());
        const Text expected = ShortcutFileName(Text(ascii));
        EXPECT_EQ(ShortcutFileName(wide), std::wstring(expected.begin(), expected.end())) << ascii;
    }
}

TEST(IsShellLinkHeader, HeaderSizeAndClassId) {
    // The 4-byte header size 0x4C and the shell link class id, as a link file starts.
    const Bytes header("\x4c\0\0\0\x01\x14\x02\0\0\0\0\0\xc0\0\0\0\0\0\0\x46", 20);
    const struct {
        const char* what;
        Bytes head;
        bool expected;
    } cases[] = {
        {"a link's first bytes", header + Bytes(56, '\0'), true},
        {"exactly the header", header, true},
        {"empty file", "", false},
        {"cut short", header.substr(0, 19), false},
        {"a document", Bytes("PK\x03\x04\x14\0\x06\0\x08\0\0\0!\0\0\0\0\0\0\0", 20), false},
        {"text", "[InternetShortcut]\r\nURL=x", false},
        {"other header size", Bytes("\x4d", 1) + header.substr(1), false},
        {"other class id", header.substr(0, 19) + "\x47", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsShellLinkHeader(c.head), c.expected) << c.what;
}

// The product list and the disk as plain data.
class FakeRows : public ProductRows {
public:
    int AddRow(const Text& friendlyName, const Text& exeName, const Text& state) override {
        cells.push_back({friendlyName, exeName, state});
        return static_cast<int>(cells.size());
    }
    Text GetCell(int row, int column) override {
        if (row < 1 || row > static_cast<int>(cells.size()) || column < 1 || column > 3) return "";
        return cells[row - 1][column - 1];
    }
    void SetCell(int row, int column, const Text& text) override {
        if (row < 1 || row > static_cast<int>(cells.size()) || column < 1 || column > 3) return;
        cells[row - 1][column - 1] = text;
        ++writes;
    }
    bool ProgramFileInstalled(const Text& path) override {
        ++fileChecks;
        return files.count(path) > 0;
    }
    std::vector<std::vector<Text>> cells;
    std::set<Text> files;  // the installed program files
    int writes = 0;
    int fileChecks = 0;
};

const Text kInstallDir = "C:\\RArade\\";

TEST(FillRows, KeepsEveryProductWithItsInitialState) {
    FakeRows rows;
    rows.files = {kInstallDir + "b.exe"};
    Text catalogue;
    for (int i = 1; i <= 1000; ++i) catalogue += "P" + std::to_string(i) + "----p" + std::to_string(i) + ".exe\r\n";
    catalogue += "B----b.exe\r\nE--------x\r\n";
    FillRows(catalogue, kInstallDir, rows);
    ASSERT_EQ(rows.cells.size(), 1002u);
    EXPECT_EQ(rows.cells[0], (std::vector<Text>{"P1", "p1.exe", kStateNotInstalled}));
    EXPECT_EQ(rows.cells[999], (std::vector<Text>{"P1000", "p1000.exe", kStateNotInstalled}));
    EXPECT_EQ(rows.cells[1000], (std::vector<Text>{"B", "b.exe", kStateInstalled}));
    EXPECT_EQ(rows.cells[1001], (std::vector<Text>{"E", "", kStateNotInstalled}));
    EXPECT_EQ(rows.writes, 0);  // each row came whole, never shown without its state
}

TEST(PollSweep, OnlyWatchedDownloadingRowsWithTheirFileTurnInstalled) {
    FakeRows rows;
    FillRows("A----a.exe\r\nB----b.exe\r\nC----c.exe\r\nD----d.exe", kInstallDir, rows);
    DownloadWatch watch;
    for (int row : {1, 2, 3}) {
        rows.SetCell(row, kColumnState, kStateDownloading);
        watch.Add(row);
    }
    rows.SetCell(4, kColumnState, kStateNetworkError);  // failed, not watched
    rows.files = {kInstallDir + "a.exe", kInstallDir + "d.exe"};

    PollSweep(watch, kInstallDir, rows);
    EXPECT_EQ(rows.GetCell(1, kColumnState), kStateInstalled);
    EXPECT_EQ(rows.GetCell(2, kColumnState), kStateDownloading);
    EXPECT_EQ(rows.GetCell(4, kColumnState), kStateNetworkError);  // its file appearing changes nothing
    EXPECT_EQ(watch.Rows(), (std::vector<int>{2, 3}));

    // A watched row whose download failed meanwhile keeps "网络错误".
    rows.SetCell(3, kColumnState, kStateNetworkError);
    rows.files.insert(kInstallDir + "c.exe");
    rows.files.insert(kInstallDir + "b.exe");
    PollSweep(watch, kInstallDir, rows);
    EXPECT_EQ(rows.GetCell(2, kColumnState), kStateInstalled);
    EXPECT_EQ(rows.GetCell(3, kColumnState), kStateNetworkError);
}

TEST(PollSweep, CostsTheRunningDownloadsNotTheCatalogue) {
    FakeRows rows;
    Text catalogue;
    for (int i = 1; i <= 1000; ++i) catalogue += "P----p" + std::to_string(i) + ".exe\r\n";
    FillRows(catalogue, kInstallDir, rows);
    DownloadWatch watch;
    rows.SetCell(1000, kColumnState, kStateDownloading);
    watch.Add(1000);
    rows.fileChecks = 0;
    PollSweep(watch, kInstallDir, rows);
    EXPECT_EQ(rows.fileChecks, 1);
    rows.files.insert(kInstallDir + "p1000.exe");
    PollSweep(watch, kInstallDir, rows);
    EXPECT_EQ(rows.GetCell(1000, kColumnState), kStateInstalled);
    EXPECT_TRUE(watch.Rows().empty());
}

TEST(DownloadWatch, WakeEndsThePauseEarly) {
    DownloadWatch watch;
    const auto start = std::chrono::steady_clock::now();
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        watch.Wake();
    });
    watch.Pause(std::chrono::seconds(20));
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A wake that comes before the pause is not lost; it is used up once.
    watch.Wake();
    const auto second = std::chrono::steady_clock::now();
    watch.Pause(std::chrono::seconds(20));
    EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(5));
    const auto third = std::chrono::steady_clock::now();
    watch.Pause(std::chrono::milliseconds(100));
    EXPECT_GE(std::chrono::steady_clock::now() - third, std::chrono::milliseconds(90));
}

}  // namespace

namespace {

// A stand-in digest and signature, enough to show which bytes are bound:
// the "SHA-256" is the body's MD5 twice, the "signature" 64 bytes that name
// the message's MD5 four times.
Text FakeSha256(const Bytes& data) { return Md5Hex(data) + Md5Hex(data); }
Bytes FakeSignature(const Bytes& message) {
    Bytes raw;
    const Text digest = Md5Hex(message);
    BytesOfHex(digest + digest + digest + digest, raw);
    return raw;
}
bool FakeVerify(const Bytes& message, const Bytes& signature) { return signature == FakeSignature(message); }

const uint64_t kNow = 1767225600;  // 2026-01-01
const uint64_t kInThirtyDays = kNow + 30 * kSecondsPerDay;

// A statement for digest at release, signed with the stand-in signature.
Bytes Statement(uint64_t release, const Text& digest, const Text& signedDigest = Text(),
                uint64_t expires = kInThirtyDays) {
    CatalogueStatement statement, signedOne;
    statement.release = signedOne.release = release;
    statement.expires = signedOne.expires = expires;
    statement.catalogueSha256 = digest;
    signedOne.catalogueSha256 = signedDigest.empty() ? digest : signedDigest;
    return SignedCatalogueStatementText(statement, FakeSignature(CatalogueStatementBody(signedOne)));
}

TEST(CatalogueSignedBy, OnlyTheExactSignedBytes) {
    const Bytes body = "甲----a.exe----" + Text(64, 'a') + "\r\n";
    const Text digest = FakeSha256(body);
    const Bytes good = Statement(3, digest);
    uint64_t release = 0;
    Text why;
    EXPECT_TRUE(CatalogueSignedBy(body, good, FakeSha256, FakeVerify, 0, kNow, &release, &why));
    EXPECT_EQ(release, 3u);

    const Bytes otherDigest = FakeSha256(body + " ");
    const struct {
        const char* why;
        Bytes body, statement;
    } refused[] = {
        {"no statement", body, ""},
        {"a byte more in the catalogue", body + "\r\n", good},
        {"a byte changed in the catalogue", Bytes(body).replace(0, 1, "乙"), good},
        {"the statement of another catalogue, signed", body, Statement(3, otherDigest)},
        {"a signature over another statement", body, Statement(3, digest, otherDigest)},
        {"a statement with a line more", body, good + "x\n"},
    };
    for (const auto& c : refused) {
        release = 99;
        why.clear();
        EXPECT_FALSE(CatalogueSignedBy(c.body, c.statement, FakeSha256, FakeVerify, 0, kNow, &release, &why))
            << c.why;
        EXPECT_EQ(release, 99u) << c.why;
        EXPECT_FALSE(why.empty()) << c.why;
    }
    // Every single byte of the statement matters, the release's digits too.
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes changed = good;
        changed[i] ^= 0x01;
        EXPECT_FALSE(CatalogueSignedBy(body, changed, FakeSha256, FakeVerify, 0, kNow, &release, &why))
            << "byte " << i;
    }
}

// A machine or user who took release 5 takes 5 again (every start fetches
// it) and any later one, but never an older signed catalogue served again,
// nor one whose statement expired (a server that no longer vouches for it
// could otherwise serve an old catalogue for ever), nor one that vouches
// absurdly far ahead. The reason goes to the program's log.
TEST(CatalogueSignedBy, NeverBelowTheFloorNorExpired) {
    const Bytes body = "甲----a.exe----" + Text(64, 'a') + "\r\n";
    const Text digest = FakeSha256(body);
    const struct {
        uint64_t floor, release, expires;
        const char* why;  // empty: taken
    } cases[] = {
        {0, 1, kInThirtyDays, ""},
        {5, 5, kInThirtyDays, ""},
        {5, 6, kInThirtyDays, ""},
        {5, 4, kInThirtyDays, "below the floor 5"},
        {5, 1, kInThirtyDays, "below the floor 5"},
        {kMaxRelease, kMaxRelease, kInThirtyDays, ""},
        {kMaxRelease, kMaxRelease - 1, kInThirtyDays, "below the floor"},
        // No number a sound signing gives: taken, it would raise the floor
        // above every later catalogue. With no floor kept (a new machine)
        // only the cap counts.
        {0, kMaxRelease, kInThirtyDays, ""},
        {0, kMaxRelease + 1, kInThirtyDays, "release 9007199254740993 is past the cap 9007199254740992"},
        {0, UINT64_MAX, kInThirtyDays, "past the cap"},
        {UINT64_MAX, UINT64_MAX, kInThirtyDays, "past the cap"},
        {0, 5000, kInThirtyDays, ""},
        {5, 1005, kInThirtyDays, ""},
        {5, 1006, kInThirtyDays, "release 1006 is more than 1000 above 5"},
        {0, 1, kNow + 1, ""},
        {0, 1, kNow, "expired at 1767225600"},
        {0, 1, 1, "expired at 1"},
        {5, 4, 1, "expired"},
        {0, 1, kNow + kMaxVouchedAheadSeconds + 1, "too far ahead"},
    };
    for (const auto& c : cases) {
        uint64_t release = 0;
        Text why;
        const bool taken = CatalogueSignedBy(body, Statement(c.release, digest, Text(), c.expires), FakeSha256,
                                             FakeVerify, c.floor, kNow, &release, &why);
        SCOPED_TRACE("release " + std::to_string(c.release) + " floor " + std::to_string(c.floor) + " expires " +
                     std::to_string(c.expires));
        EXPECT_EQ(taken, c.why[0] == '\0');
        EXPECT_EQ(release, taken ? c.release : 0u);
        if (!taken) {
            EXPECT_NE(why.find(c.why), Text::npos) << why;
        }
    }
}

TEST(ProductSha256, TheThirdFieldOfTheProductsFirstLine) {
    const Text a(64, 'a'), b(64, 'b');
    const Text catalogue = "甲----one.exe----" + a + "\r\n" + "乙----two.exe\r\n" + "丙----one.exe----" + b +
                           "\r\n" + "丁----three.exe----" + Text(64, 'A') + "\r\n" + "戊----four.exe----" +
                           Text(63, 'c') + "\r\n" + "己----five.exe----" + a + "----more\r\n";
    const struct {
        const char* exe;
        Text expected;
    } cases[] = {
        {"one.exe", a},     // the first line naming it
        {"two.exe", ""},    // no third field
        {"three.exe", ""},  // upper-case hex is not how the digest is written
        {"four.exe", ""},   // too short
        {"five.exe", a},    // later fields are ignored
        {"six.exe", ""},    // not in the catalogue
    };
    for (const auto& c : cases) EXPECT_EQ(ProductSha256(catalogue, c.exe), c.expected) << c.exe;
}

TEST(ProductVoucher, WhatVouchesForAProductWithAndWithoutAKey) {
    const Text good(64, 'a'), other(64, 'b');
    const struct {
        bool keyed;
        Text expected, actual;
        uint64_t size, announced;
        bool mayDownload, accepts;
    } cases[] = {
        // A line with a digest: only those bytes install, whatever the length.
        {true, good, good, 10, 10, true, true},
        {true, good, other, 10, 10, true, false},
        {false, good, good, 10, 0, true, true},
        {false, good, other, 10, 10, true, false},
        // A line without one: a keyed build never takes it; an unkeyed one
        // takes exactly the announced length, or any whole answer without one.
        {true, "", good, 10, 10, false, false},
        {false, "", good, 10, 10, true, true},
        {false, "", good, 9, 10, true, false},
        {false, "", good, 11, 10, true, false},
        {false, "", good, 10, 0, true, true},
        // An empty answer is never a program.
        {false, "", good, 0, 0, true, false},
    };
    for (const auto& c : cases) {
        const ProductVoucher voucher(c.keyed);
        EXPECT_EQ(voucher.MayDownload(c.expected), c.mayDownload) << c.keyed << " " << c.expected << " " << c.size;
        EXPECT_EQ(voucher.Accepts(c.expected, c.actual, c.size, c.announced), c.accepts)
            << c.keyed << " " << c.expected << " " << c.size;
    }
    const ProductVoucher voucher(false);
    EXPECT_TRUE(voucher.Stale(good, other));
    EXPECT_FALSE(voucher.Stale(good, good));
    EXPECT_FALSE(voucher.Stale("", other));  // nothing to compare with
    EXPECT_FALSE(voucher.Stale(good, ""));   // not hashed yet
}

RecordedFile FileOf(uint32_t volume, uint64_t index, uint64_t size, uint64_t lastWrite) {
    RecordedFile file;
    file.volume = volume;
    file.index = index;
    file.size = size;
    file.lastWrite = lastWrite;
    return file;
}

// A record speaks only for the very file it was made for: the same volume
// and file index (another file put under the name, whatever size and time it
// was given, is read again), size and last-write time.
TEST(DigestRecord, KeptOnlyForTheSameFileSizeAndTimeAndExactlyInItsForm) {
    const Text sha(64, 'c');
    const RecordedFile file = FileOf(3735928559u, 281474976710917ull, 67108864, 133400000000000000ull);
    const Text good = DigestRecord(file, sha);
    EXPECT_EQ(good, "3735928559 281474976710917 67108864 133400000000000000 " + sha);
    const Text rest = " 67108864 133400000000000000 " + sha;
    const struct {
        const char* what;
        Text record;
        RecordedFile file;
        Text expected;
    } cases[] = {
        {"the same file", good, file, sha},
        {"largest numbers", DigestRecord(FileOf(UINT32_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX), sha),
         FileOf(UINT32_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX), sha},
        {"zero size", DigestRecord(FileOf(1, 2, 0, 5), sha), FileOf(1, 2, 0, 5), sha},
        {"another file of the same size and time", good,
         FileOf(3735928559u, 281474976710918ull, 67108864, 133400000000000000ull), ""},
        {"the same index on another volume", good,
         FileOf(3735928558u, 281474976710917ull, 67108864, 133400000000000000ull), ""},
        {"another size", good, FileOf(3735928559u, 281474976710917ull, 67108865, 133400000000000000ull), ""},
        {"another time", good, FileOf(3735928559u, 281474976710917ull, 67108864, 133400000000000001ull), ""},
        {"the earlier form, without the file's identity", "67108864 133400000000000000 " + sha,
         FileOf(0, 0, 67108864, 133400000000000000ull), ""},
        {"empty", "", FileOf(0, 0, 0, 0), ""},
        {"a volume past 32 bits", "4294967296 1" + rest, FileOf(0, 1, 67108864, 133400000000000000ull), ""},
        {"number past 64 bits", "1 18446744073709551616" + rest, FileOf(1, 0, 67108864, 133400000000000000ull),
         ""},
        {"leading zero", "01 2" + rest, FileOf(1, 2, 67108864, 133400000000000000ull), ""},
        {"sign", "+1 2" + rest, FileOf(1, 2, 67108864, 133400000000000000ull), ""},
        {"two blanks", "1  2" + rest, FileOf(1, 2, 67108864, 133400000000000000ull), ""},
        {"upper-case digest", "1 2 3 4 " + Text(64, 'C'), FileOf(1, 2, 3, 4), ""},
        {"short digest", "1 2 3 4 " + Text(63, 'c'), FileOf(1, 2, 3, 4), ""},
        {"trailing blank", "1 2 3 4 " + sha + " ", FileOf(1, 2, 3, 4), ""},
        {"NUL inside", Text("1\0 2 3 4 ", 10) + sha, FileOf(1, 2, 3, 4), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DigestFromRecord(c.record, c.file), c.expected) << c.what;
}

// Installed program files' digests as plain data; counts what was read.
class FakeDigests : public InstalledDigests {
public:
    Text Sha256Of(const Text& path) override {
        read.push_back(path);
        const auto it = sha256.find(path);
        return it == sha256.end() ? Text() : it->second;
    }
    std::map<Text, Text> sha256;
    std::vector<Text> read;
};

TEST(InstalledDigests, StaleRowsReadUpdateAvailableOthersKeepTheirState) {
    const Text current(64, 'a'), old(64, 'b');
    const Text catalogue = "甲----stale.exe----" + current + "\r\n" + "乙----same.exe----" + current + "\r\n" +
                           "丙----plain.exe\r\n" + "丁----absent.exe----" + current + "\r\n" + "戊----unread.exe----" +
                           current + "\r\n" + "己----busy.exe----" + current + "\r\n";
    for (const bool keyed : {false, true}) {
        FakeRows rows;
        rows.files = {kInstallDir + "stale.exe", kInstallDir + "same.exe", kInstallDir + "plain.exe",
                      kInstallDir + "unread.exe", kInstallDir + "busy.exe"};
        FillRows(catalogue, kInstallDir, rows);
        FakeDigests digests;
        digests.sha256 = {{kInstallDir + "stale.exe", old},
                          {kInstallDir + "same.exe", current},
                          {kInstallDir + "plain.exe", old},
                          {kInstallDir + "busy.exe", old}};
        DigestResults results;
        int posts = 0;
        CheckInstalledDigests(6, catalogue, kInstallDir, ProductVoucher(keyed), rows, digests, results,
                              [&] { ++posts; });
        // Only installed rows whose line names a digest are read.
        EXPECT_EQ(digests.read, (std::vector<Text>{kInstallDir + "stale.exe", kInstallDir + "same.exe",
                                                   kInstallDir + "unread.exe", kInstallDir + "busy.exe"}));
        EXPECT_EQ(posts, 3);
        // Nothing turns until the poll applies the results; a download of row
        // 6 started meanwhile keeps its state.
        EXPECT_EQ(rows.GetCell(1, kColumnState), kStateInstalled);
        results.Forget(6);
        rows.SetCell(6, kColumnState, kStateDownloading);
        ApplyDigestResults(results, rows);
        std::vector<Text> states;
        for (int row = 1; row <= 6; ++row) states.push_back(rows.GetCell(row, kColumnState));
        EXPECT_EQ(states, (std::vector<Text>{kStateUpdateAvailable, kStateInstalled, kStateInstalled,
                                             kStateNotInstalled, kStateInstalled, kStateDownloading}))
            << keyed;
        EXPECT_EQ(StaleRows(6, rows), (std::vector<int>{1}));
        // The results are applied once.
        rows.SetCell(1, kColumnState, kStateInstalled);
        ApplyDigestResults(results, rows);
        EXPECT_EQ(rows.GetCell(1, kColumnState), kStateInstalled);
    }
}

TEST(InstalledDigests, AResultAppliesOnlyToARowThatStillShowsTheHashedFile) {
    FakeRows rows;
    rows.files = {kInstallDir + "a.exe"};
    FillRows("A----a.exe\r\nB----b.exe\r\nC----c.exe\r\nD----d.exe", kInstallDir, rows);
    DigestResults results;
    // A download started while the file was being hashed: the result is dropped.
    const uint64_t first = results.Begin(1);
    results.Forget(1);
    results.Post(1, first, true);
    EXPECT_TRUE(results.Take().empty());
    // An old ticket is worth nothing once a newer one was taken.
    const uint64_t older = results.Begin(2);
    const uint64_t newer = results.Begin(2);
    results.Post(2, older, true);
    EXPECT_TRUE(results.Take().empty());
    results.Post(2, newer, true);
    results.Post(2, newer, false);  // a ticket is used once
    EXPECT_EQ(results.Take(), (std::vector<std::pair<int, bool>>{{2, true}}));
    // A posted result dropped before the poll took it.
    results.Post(3, results.Begin(3), true);
    results.Forget(3);
    EXPECT_TRUE(results.Take().empty());
    // A file that matches again turns the row back; rows that moved on do not.
    const struct {
        Text state;
        bool stale;
        Text expected;
    } cases[] = {
        {kStateUpdateAvailable, false, kStateInstalled},
        {kStateInstalled, true, kStateUpdateAvailable},
        {kStateNotInstalled, true, kStateNotInstalled},
        {kStateNetworkError, true, kStateNetworkError},
        {kStateDownloading, false, kStateDownloading},
    };
    for (const auto& c : cases) {
        rows.SetCell(4, kColumnState, c.state);
        results.Post(4, results.Begin(4), c.stale);
        ApplyDigestResults(results, rows);
        EXPECT_EQ(rows.GetCell(4, kColumnState), c.expected) << c.state << " " << c.stale;
    }
}

}  // namespace
