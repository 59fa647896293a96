/*
 * Tests the catalogue check in three parts: IsValidUtf8 against a table of byte strings,
 * Utf8ToCp936Strict converting or refusing, and CheckCatalogueText against a temporary server
 * folder. The fixture gives each test a fresh folder holding three small program files and a
 * folder named dir.exe, and removes it afterwards. Each catalogue case lists the line numbers it
 * expects, in order, so a case fails when a problem is missed, reported twice, or put on another
 * line.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "catalogue_check.h"

namespace fs = std::filesystem;

namespace {

TEST(IsValidUtf8, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"plain", true},
        {"\xE4\xB8\xAD\xE6\x96\x87", true},  // 中文
        {"\xF0\x9F\x98\x80", true},          // outside the BMP: valid, though not in CP936
        {"\xC0\xAF", false},                 // overlong "/"
        {"\xE0\x80\xAF", false},             // overlong
        {"\xED\xA0\x80", false},             // surrogate
        {"\xF4\x90\x80\x80", false},         // above U+10FFFF
        {"\xE4\xB8", false},                 // cut short
        {"\x80", false},                     // lone continuation
        {"\xB5\xE7", false},                 // CP936 bytes, not UTF-8
    };
    // Streaming the text makes a failing entry name its own input.
    for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidUtf8(text), valid) << text;
}

TEST(Utf8ToCp936Strict, ConvertsOrRefuses) {
    Text out;
    ASSERT_TRUE(Utf8ToCp936Strict("\xE4\xB8\xAD\xE6\x96\x87 A", out));  // 中文
    EXPECT_EQ(out, "\xD6\xD0\xCE\xC4 A");
    EXPECT_FALSE(Utf8ToCp936Strict("\xF0\x9F\x98\x80", out));  // an emoji has no CP936 form
    EXPECT_FALSE(Utf8ToCp936Strict("\xEA\xB0\x80", out));      // a Hangul syllable neither
}

class CatalogueCheck : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dadude-catalogue-XXXXXX";
        // mkdtemp fills in the XXXXXX of pattern itself, so each test gets its own folder.
        dir_ = mkdtemp(pattern);
        // The non-ASCII file lets the good catalogue's second exeName be found.
        for (const char* name : {"a.exe", "b.exe", "\xE4\xB8\xAD.exe"}) std::ofstream(dir_ / name) << "x";
        // A folder named like a program must still be reported, since the exeName has to name a
        // file.
        fs::create_directories(dir_ / "dir.exe");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::vector<CatalogueProblem> Check(const Bytes& text) { return CheckCatalogueText(text, dir_.string()); }
    fs::path dir_;
};

TEST_F(CatalogueCheck, AcceptsAGoodCatalogue) {
    // An empty line, a third field and a last line without CR LF are all accepted.
    EXPECT_TRUE(Check("A----a.exe\r\n\xE4\xB8\xAD\xE6\x96\x87----\xE4\xB8\xAD.exe----extra\r\n\r\nB----b.exe").empty());
}

TEST_F(CatalogueCheck, ReportsEachProblemWithItsLine) {
    struct Case {
        const char* name;
        Bytes text;
        std::vector<int> lines;  // the lines reported, in order
    };
    const Case cases[] = {
        {"empty catalogue", "", {1}},
        {"byte-order mark", "\xEF\xBB\xBF" "A----a.exe\r\n", {1}},
        {"bare LF joins lines", "A----a.exe\nB----b.exe\r\n", {1}},
        {"bare CR", "A----a.exe\r\nB----b.exe\r", {2}},
        {"invalid UTF-8", "A----a.exe\r\n\xB5\xE7----b.exe\r\n", {2}},
        {"not in code page 936", "A----a.exe\r\n\xF0\x9F\x98\x80----b.exe\r\n", {2}},
        {"one field", "A----a.exe\r\nB\r\nC----\r\n", {2, 3}},
        {"unsafe exeName", "A----..\\a.exe\r\nB----C:\\b.exe\r\nC--------b.exe\r\n", {1, 2, 3}},
        {"exeName with a wildcard", "A----*\r\nB----b?.exe\r\nC----b.exe\r\n", {1, 2}},
        {"program file missing", "A----a.exe\r\nB----missing.exe\r\nD----dir.exe\r\n", {2, 3}},
        {"duplicate exeName", "A----a.exe\r\nB----b.exe\r\nC----a.exe\r\n", {3}},
        // One file on Windows; on the server only a.exe exists.
        {"exeNames differing in case", "A----a.exe\r\nC----A.EXE\r\n", {2, 2}},
        {"NUL byte", Bytes("A----a.exe\r\nB\0----b.exe\r\n", 25), {2}},
    };
    for (const Case& c : cases) {
        std::vector<int> lines;
        for (const CatalogueProblem& p : Check(c.text)) {
            // Every problem must carry a message as well as its line.
            EXPECT_FALSE(p.message.empty());
            lines.push_back(p.line);
        }
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

}  // namespace
