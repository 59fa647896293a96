#include <gtest/gtest.h>

#include "update/piece_name.h"

namespace {

const Text kDigest = "0123456789abcdef0123456789abcdef";
const Text kPiece = kDigest + ".bin";

// The one name the update code ever deletes, whatever path leads to it.
TEST(IsPieceName, DigestDotExtension) {
    const struct {
        Text name;
        bool piece;
    } cases[] = {
        {kPiece, true},
        {kDigest + ".b", true},
        {kDigest + ".Part_2-x", true},
        {"thesis.docx", false},
        {"DAdude.exe.bak", false},
        {kDigest, false},
        {kDigest + ".", false},
        {kDigest + ".bin.bak", false},
        {kDigest + ".bin.", false},
        {kDigest + ".bin ", false},
        {kDigest + ".b*", false},
        {kDigest + ".bin:x", false},
        {"0123456789ABCDEF0123456789ABCDEF.bin", false},
        {"x" + kPiece, false},
        {kDigest.substr(1) + "0.bin", true},
        {kDigest.substr(1) + ".bin", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPieceName(c.name), c.piece) << c.name;
}

// Every line the update list may hold names one piece: "/", then directories
// of plain characters, then the piece's digest and an extension. Anything
// else, however harmless it looks, refuses the list.
TEST(IsSafeListLine, NamesAPieceBelowTheProgramDirectory) {
    const struct {
        const char* why;
        Text line;
        bool piece;
    } cases[] = {
        // What the publishing tool writes, with and without a prefix.
        {"default layout", "/files/" + kPiece, true},
        {"no prefix", "/" + kPiece, true},
        {"directory names may hold dots", "/a/b.c/" + kPiece, true},
        {"versioned directory", "/v1.2/" + kPiece, true},
        {"dash and underscore", "/up-date_2/" + kPiece, true},
        {"another extension", "/files/" + kDigest + ".dat", true},

        // Files of the program's folder that are no pieces.
        {"user document", "/thesis.docx", false},
        {"previous build", "/DAdude.exe.bak", false},
        {"staged build", "/DAdude.exe.new", false},
        {"text file in the cache folder", "/files/readme.txt", false},

        // The last component must be exactly 32 lower-case hex digits, ".", an extension.
        {"upper-case digest", "/files/0123456789ABCDEF0123456789ABCDEF.bin", false},
        {"31 digits", "/files/" + kDigest.substr(1) + ".bin", false},
        {"33 digits", "/files/0" + kPiece, false},
        {"non-hex digit", "/files/g123456789abcdef0123456789abcdef.bin", false},
        {"text before the digest", "/files/x" + kPiece, false},
        {"no extension", "/files/" + kDigest, false},
        {"empty extension", "/files/" + kDigest + ".", false},
        {"two extensions", "/files/" + kPiece + ".bak", false},
        {"digest as a directory", "/" + kPiece + "/x", false},
        {"trailing slash", "/files/" + kPiece + "/", false},
        {"trailing dot", "/files/" + kPiece + ".", false},
        {"trailing space", "/files/" + kPiece + " ", false},
        {"space in the extension", "/files/" + kDigest + ".b n", false},

        // Reserved device names, in any case and with any extension.
        {"CON", "/CON/" + kPiece, false},
        {"nul", "/nul/" + kPiece, false},
        {"Aux with extension", "/Aux.txt/" + kPiece, false},
        {"PRN", "/files/PRN/" + kPiece, false},
        {"COM1", "/COM1/" + kPiece, false},
        {"lpt9 with extension", "/lpt9.bin/" + kPiece, false},
        {"CONIN$", "/CONIN$/" + kPiece, false},

        // Streams, drives, wildcards.
        {"colon in a directory", "/files:x/" + kPiece, false},
        {"alternate data stream", "/files/" + kPiece + ":x", false},
        {"stream of the extension", "/files/" + kDigest + ".bin::$DATA", false},
        {"drive after the slash", "/C:/Windows/" + kPiece, false},
        {"star", "/fil*s/" + kPiece, false},
        {"question mark", "/files/" + kDigest + ".b?n", false},
        {"star as the extension", "/files/" + kDigest + ".*", false},

        // Climbing out, or components that Windows rewrites.
        {"parent", "/../" + kPiece, false},
        {"parent twice", "/files/../../" + kPiece, false},
        {"current", "/./" + kPiece, false},
        {"current inside", "/files/./" + kPiece, false},
        {"three dots", "/.../" + kPiece, false},
        {"trailing dot of a directory", "/files./" + kPiece, false},
        {"trailing space of a directory", "/files /" + kPiece, false},
        {"short-name alias", "/PROGRA~1/" + kPiece, false},
        {"percent-encoded parent", "/%2e%2e/" + kPiece, false},

        // Separators and roots.
        {"empty component", "/files//" + kPiece, false},
        {"UNC form", "//server/share/" + kPiece, false},
        {"backslash separator", "/files\\" + kPiece, false},
        {"backslash root", "/\\server\\share\\" + kPiece, false},
        {"backslash parent", "/..\\" + kPiece, false},
        {"backslash first", "\\files\\" + kPiece, false},
        {"no leading slash", "files/" + kPiece, false},
        {"bare piece", kPiece, false},
        {"drive", "C:/" + kPiece, false},
        {"only a slash", "/", false},
        {"empty", "", false},

        // Characters that are no part of a plain name.
        {"tab", "/fi\tles/" + kPiece, false},
        {"lone CR", "/files/" + kPiece + "\r", false},
        {"LF", "/files\n/" + kPiece, false},
        {"NUL", Text("/files\0/", 8) + kPiece, false},
        {"DEL", "/files\x7f/" + kPiece, false},
        {"double-byte directory", "/\xce\xc4\xbc\xfe/" + kPiece, false},
        {"0x5C trail byte", "/\x95\x5c/" + kPiece, false},
        {"query", "/files/" + kPiece + "?x=1", false},
        {"fragment", "/files#/" + kPiece, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeListLine(c.line), c.piece) << c.why << ": " << c.line;
}

}  // namespace
