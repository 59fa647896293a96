/*
 * Drives the publishing tool as a child process, through a shell, against a signed tree that each
 * fixture test builds in a fresh temporary folder and serves from a local port. SetUp makes a key
 * pair, publishes a build cut into 1000-byte pieces as release 1, signs a two-product catalogue
 * and starts the server; TearDown stops it and deletes the folder. Tests then change one file, the
 * key or the tool's inputs, and check the exact lines verify prints and its exit code, or check
 * that publish and sign-catalogue refuse and leave every file as it was. Printable is tested
 * directly as a function, and one test starts a separate Python server for https, compression and
 * moved files.
 */
#include "server_verify.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "catalogue/catalogue_statement.h"
#include "publish_files.h"
#include "serve_tool_test_support.h"
#include "update/build_release.h"
#include "update/release_statement.h"
#include "vendor_signing.h"

namespace fs = std::filesystem;

namespace {

// Runs the tool with a shell command line; its output and exit code.
int RunTool(const std::string& arguments, std::string& output) {
    // The output is cleared first so a reused string holds only this run; the shell merges stderr
    // into it, so warnings and errors are compared along with the report.
    output.clear();
    FILE* pipe = popen((std::string(DADUDE_PUBLISH_EXE) + " " + arguments + " 2>&1").c_str(), "r");
    // -1 when no process could be started, so any test expecting 0, 1 or 2 fails.
    if (!pipe) return -1;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    const int status = pclose(pipe);
    // A tool ended by a signal gives -1 instead of an exit code, so it is never taken for success
    // or for a reported problem.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A set, so checks ignore the order in which the tool reports problems; a line printed twice
// counts once.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    for (const Text& line : SplitText(text, "\n")) lines.insert(line);
    return lines;
}

void Write(const fs::path& path, const Bytes& content) {
    // Truncates first, so shorter content leaves none of the old bytes behind.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The release marker as a build configured with -DDADUDE_RELEASE=release
// carries it.
Bytes Marker(uint64_t release) {
    Text digits = std::to_string(static_cast<unsigned long long>(release));
    // Zero-pads the number to kBuildReleaseDigits, so every marker has the same width;
    // StatementsExpire relies on this to swap one release for another in place.
    digits.insert(0, kBuildReleaseDigits - digits.size(), '0');
    return kBuildReleaseTag + digits;
}

Bytes FileOf(const fs::path& path) {
    Bytes content;
    ReadFileBytes(path.string(), content);
    return content;
}

// Seconds since the epoch, used to bracket the expiry that a run writes.
uint64_t Now() { return static_cast<uint64_t>(std::time(nullptr)); }

// A vendor's signed tree served by "dadude-publish serve" on a free port:
// a build of three pieces and a signed catalogue of two products.
class VerifyTool : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the Xs in pattern itself, so the array must be writable; each test gets
        // a folder of its own.
        char pattern[] = "/tmp/dadude-verify-XXXXXX";
        root_ = mkdtemp(pattern);
        keys_ = root_ / "keys";
        tree_ = root_ / "tree";
        std::string out;
        // keygen writes vendor.key and vendor.pub into keys_, the pair used by every later signing
        // and verify call.
        ASSERT_EQ(RunTool("keygen --out " + keys_.string(), out), 0) << out;
        Bytes build;
        // 2500 bytes of a fixed pattern with a release-1 marker inserted at offset 1200, inside
        // the second 1000-byte piece.
        for (int i = 0; i < 2500; ++i) build += static_cast<char>(i * 13 + 1);
        build.insert(1200, Marker(1));
        Write(root_ / "a.exe", build);
        ASSERT_EQ(RunTool("publish --exe " + (root_ / "a.exe").string() + " --out " + tree_.string() +
                              " --piece-size 1000 --key " + (keys_ / "vendor.key").string(),
                          out),
                  0)
            << out;
        // publish reports the number it read from the exe, here the marker's 1.
        EXPECT_NE(out.find("release 1 signed"), std::string::npos) << out;
        // Two product files and a catalogue whose lines pair a display name with a file by '----';
        // sign-catalogue then signs it against the files in --dir.
        Write(tree_ / "one.exe", "product one");
        Write(tree_ / "two.exe", "product two");
        Write(tree_ / "listAll.html", "One----one.exe\r\nTwo----two.exe\r\n");
        ASSERT_EQ(RunTool("sign-catalogue --file " + (tree_ / "listAll.html").string() + " --dir " + tree_.string() +
                              " --key " + (keys_ / "vendor.key").string(),
                          out),
                  0)
            << out;
        // Started last, once the tree is complete.
        StartServer();
    }
    void TearDown() override {
        // The server is stopped before the folder it serves is deleted.
        StopServeTool(pid_);
        std::error_code ec;
        // The error_code form, so a cleanup failure does not throw out of TearDown.
        fs::remove_all(root_, ec);
    }
    void StartServer() {
        // StartServeTool returns the port read from the tool's ready line and sets pid_ for
        // TearDown; a port of 0 or less means no such line was read.
        const int port = StartServeTool(tree_.string(), pid_);
        ASSERT_GT(port, 0) << "the tool printed no ready line with a port";
        url_ = "http://127.0.0.1:" + std::to_string(port) + "/";
    }
    // withKey false drops --key, so the tool checks everything but the signatures.
    int Verify(std::string& out, bool withKey = true) {
        return RunTool("verify --url " + url_ + (withKey ? " --key " + (keys_ / "vendor.pub").string() : ""), out);
    }
    fs::path FirstPiece() const {
        Bytes list;
        ReadFileBytes((tree_ / "launcherlist.html").string(), list);
        // The first line of launcherlist.html names the first piece; its first character is
        // dropped before the name is joined to tree_.
        return tree_ / SplitText(list, "\r\n").at(0).substr(1);
    }

    // keys_ and tree_ lie inside root_, so removing root_ removes both.
    fs::path root_, keys_, tree_;
    std::string url_;
    // -1 until StartServer has a running server.
    pid_t pid_ = -1;
};

TEST_F(VerifyTool, AGoodTreePasses) {
    std::string out;
    EXPECT_EQ(Verify(out), 0) << out;
    // A good tree gives exactly one line: the URL followed by ok.
    EXPECT_EQ(out, url_ + ": ok\n");
}

TEST_F(VerifyTool, ReportsExactlyTheProblemsThereAre) {
    const fs::path piece = FirstPiece();
    Bytes content;
    ASSERT_TRUE(ReadFileBytes(piece.string(), content));
    // Flipping the low bit of one byte keeps the piece's length but changes its content, so its
    // name no longer matches.
    content[5] ^= 1;
    Write(piece, content);
    // The catalogue still lists two.exe, so the server answers 404 for it.
    fs::remove(tree_ / "two.exe");
    Bytes statement;
    ASSERT_TRUE(ReadFileBytes((tree_ / "launchersign.html").string(), statement));
    // 10 is the length of "signature ", so at is the signature's first character; swapping it for
    // another digit keeps the statement readable while the signature no longer verifies.
    const size_t at = statement.find("signature ") + 10;
    statement[at] = statement[at] == '0' ? '1' : '0';
    Write(tree_ / "launchersign.html", statement);

    std::string out;
    // Three independent problems, each on its own line and none hiding another, give exit code 1.
    EXPECT_EQ(Verify(out), 1);
    EXPECT_EQ(Lines(out), (std::set<std::string>{
                              piece.lexically_relative(tree_).string() + ": content does not match its name",
                              "two.exe: status 404",
                              "launchersign.html: the signature does not verify with the vendor key",
                          }))
        << out;
}

// A product name is the server's text: what verify prints of it cannot
// drive the vendor's terminal (clear it, retitle it, recolour the lines
// after it), whichever line it appears in.
TEST_F(VerifyTool, ServerTextIsPrintedWithItsControlCharactersEscaped) {
    // The second product's file name holds escape and bell bytes and its line has no third field;
    // rewriting the catalogue also makes it differ from the one the statement signed.
    Write(tree_ / "listAll.html", "One----one.exe\r\nEvil----a\x1b]0;owned\x07\x1b[2J" "31mb.exe\r\n");
    std::string out;
    EXPECT_EQ(Verify(out), 1);
    // Each control byte must appear as a backslash, an x and two hex digits.
    const std::string shown = "a\\x1b]0;owned\\x07\\x1b[2J31mb.exe";
    // libcurl will not ask for such a name: no answer, and its reason on a
    // line of its own, the name escaped there too.
    const std::set<std::string> lines = Lines(out);
    // Each expected line must occur exactly once in the output.
    for (const std::string& line : {std::string("listAllsign.html: signs another catalogue"),
                                    "listAll.html line 2: no SHA-256 as its third field; builds made with the vendor "
                                    "key never install " + shown,
                                    shown + ": no answer"}) {
        EXPECT_EQ(lines.count(line), 1u) << line << "\n" << out;
    }
    // libcurl's reason comes on a line of its own, starting with the tool's name and then the
    // escaped name.
    EXPECT_NE(out.find("dadude-publish: " + shown + ": "), std::string::npos) << out;
    // Every output byte is printable ASCII or a newline, whichever line it is in.
    for (const char c : out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c);
}

// Each case pairs raw text with what Printable must return: C0 and C1 controls, DEL and invalid or
// overlong UTF-8 become \xNN escapes, a backslash is doubled so a literal "\x1b" in the text
// cannot pass for an escape, and valid UTF-8 is kept byte for byte.
TEST(Printable, ControlCharactersAreEscapedAndTextStays) {
    const struct {
        const char* name;
        std::string text, shown;
    } cases[] = {
        {"plain", "one.exe: status 404", "one.exe: status 404"},
        {"escape and bell", "a\x1b[2J\x07" "b", "a\\x1b[2J\\x07b"},
        {"line breaks and NUL", std::string("a\r\nb\0c", 6), "a\\x0d\\x0ab\\x00c"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"a backslash cannot forge an escape", "a\\x1b", "a\\\\x1b"},
        {"Chinese in UTF-8 stays", "\xe4\xba\xa7\xe5\x93\x81.exe", "\xe4\xba\xa7\xe5\x93\x81.exe"},
        {"accents and emoji stay", "Zo\xc3\xab \xf0\x9f\x98\x80", "Zo\xc3\xab \xf0\x9f\x98\x80"},
        {"U+00A0 stays", "\xc2\xa0", "\xc2\xa0"},
        {"a C1 control in UTF-8 (CSI)", "\xc2\x9b" "31m", "\\xc2\\x9b31m"},
        {"a lone C1 byte", "\x9b" "31m", "\\x9b31m"},
        {"a cut sequence", "\xe4\xba", "\\xe4\\xba"},
        {"an overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
        {"an overlong in three bytes", "\xe0\x80\x9b", "\\xe0\\x80\\x9b"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"bytes that start no UTF-8 character", "\xb2\xfa\xc6\xb7", "\\xb2\\xfa\xc6\xb7"},
    };
    for (const auto& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << c.name;
}

// One fault at a time, each reported in a line of its own.
TEST_F(VerifyTool, EachFaultHasItsLine) {
    // Each case starts from a fresh copy of SetUp's tree and keys, applies one change, and expects
    // the whole output: one line per problem, or nullptr for a clean pass.
    struct Case {
        const char* name;
        // arrange receives the tree and key folders; the captureless lambdas below convert to this
        // function pointer.
        void (*arrange)(const fs::path& tree, const fs::path& keys);
        bool withKey;
        const char* line;
    };
    const Case cases[] = {
        {"statement missing", [](const fs::path& t, const fs::path&) { fs::remove(t / "launchersign.html"); }, true,
         "launchersign.html: status 404"},
        {"statement missing, no key given",
         [](const fs::path& t, const fs::path&) { fs::remove(t / "launchersign.html"); }, false,
         "listAllsign.html: signed, but the signature was not checked: give --key vendor.pub"},
        {"statements not checked without the key", [](const fs::path&, const fs::path&) {}, false,
         "launchersign.html: signed, but the signature was not checked: give --key vendor.pub\n"
         "listAllsign.html: signed, but the signature was not checked: give --key vendor.pub"},
        {"nothing signed, no key given",
         [](const fs::path& t, const fs::path&) {
             // With both statements gone and no key there is nothing left to check, so verify
             // passes after its warning.
             fs::remove(t / "launchersign.html");
             fs::remove(t / "listAllsign.html");
         },
         false, nullptr},
        {"a product line without its SHA-256",
         [](const fs::path& t, const fs::path& k) {
             // Adds a line with only two fields, then signs the statement again over the new
             // catalogue, so the missing third field is the only problem left.
             Bytes catalogue;
             ReadFileBytes((t / "listAll.html").string(), catalogue);
             catalogue += "Three----one.exe\r\n";
             Write(t / "listAll.html", catalogue);
             CatalogueStatement statement;
             Bytes signedPart, signature, publicKey;
             ReadFileBytes((t / "listAllsign.html").string(), signedPart);
             // The text is passed as a copy because signedPart is also an output of the same call.
             ParseCatalogueStatement(Bytes(signedPart), statement, signedPart, signature);
             // Only the catalogue digest changes; the statement's other fields, release and expiry
             // included, stay as parsed.
             statement.catalogueSha256 = Sha256Hex(catalogue);
             std::string error;
             SignWithVendorKey((k / "vendor.key").string(), CatalogueStatementBody(statement), signature, publicKey,
                               error);
             Write(t / "listAllsign.html", SignedCatalogueStatementText(statement, signature));
         },
         true,
         "listAll.html line 3: no SHA-256 as its third field; builds made with the vendor key never install "
         "one.exe"},
        {"statement for another list",
         [](const fs::path& t, const fs::path&) {
             Bytes list;
             ReadFileBytes((t / "launcherlist.html").string(), list);
             // Dropping the last two bytes changes the list's bytes but not the pieces it names,
             // so only the statement's digest of the list differs.
             Write(t / "launcherlist.html", list.substr(0, list.size() - 2));  // the same pieces
         },
         true, "launchersign.html: signs another list"},
        {"version of another build",
         [](const fs::path& t, const fs::path&) {
             // A hex value that is not the digest of the joined pieces: reported in its own right,
             // and again as a mismatch with the statement.
             Write(t / "launcherversion.html", "0123456789abcdef0123456789abcdef");
         },
         true, "launcherversion.html: does not match the joined pieces\nlaunchersign.html: signs another version"},
        {"catalogue without its signature",
         [](const fs::path& t, const fs::path&) { fs::remove(t / "listAllsign.html"); }, true,
         "listAllsign.html: status 404"},
        {"catalogue altered after signing",
         [](const fs::path& t, const fs::path&) {
             Bytes catalogue;
             ReadFileBytes((t / "listAll.html").string(), catalogue);
             // One extra line break changes the catalogue's digest without touching any product.
             Write(t / "listAll.html", catalogue + "\r\n");
         },
         true, "listAllsign.html: signs another catalogue"},
        {"product altered",
         [](const fs::path& t, const fs::path&) { Write(t / "one.exe", "product 1ne"); }, true,
         "one.exe: content does not match the SHA-256 of its line"},
        {"another vendor's signature",
         [](const fs::path&, const fs::path& k) {
             std::string out;
             // A new pair replaces the vendor's, so vendor.pub no longer matches the key that
             // signed the tree.
             fs::remove(k / "vendor.key");
             fs::remove(k / "vendor.pub");
             RunTool("keygen --out " + k.string(), out);
         },
         true,
         "launchersign.html: the signature does not verify with the vendor key\n"
         "listAllsign.html: the signature does not verify with the vendor key"},
    };
    // Tree and keys are saved once and restored before each case, so the key swap and file changes
    // of one case never reach the next.
    const fs::path saved = root_ / "saved";
    fs::copy(tree_, saved, fs::copy_options::recursive);
    fs::copy(keys_, root_ / "saved-keys", fs::copy_options::recursive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tree_);
        fs::copy(saved, tree_, fs::copy_options::recursive);
        fs::remove_all(keys_);
        fs::copy(root_ / "saved-keys", keys_, fs::copy_options::recursive);
        c.arrange(tree_, keys_);
        std::string out;
        const int code = Verify(out, c.withKey);
        // Without the key the tool warns that it checked no signature.
        const std::string warning =
            c.withKey ? "" : "dadude-publish: warning: without --key no signature is checked\n";
        // A case without a line must pass: only the warning when no key was given, then the ok
        // line.
        if (!c.line) {
            EXPECT_EQ(code, 0) << out;
            EXPECT_EQ(out, warning + url_ + ": ok\n");
            continue;
        }
        EXPECT_EQ(code, 1);
        // The whole output is compared, so any extra line also fails the case.
        EXPECT_EQ(out, warning + std::string(c.line) + "\n");
    }
}

// Runs command with each step's extra options: a release of -1 means the
// tool must refuse, else the statement it writes must name that release.
void ExpectReleases(const std::string& command, const fs::path& statementPath,
                    const std::vector<std::pair<std::string, int>>& steps) {
    // The statement is read after each run even when the run is refused; a refusal only needs a
    // nonzero exit.
    for (const auto& [extra, release] : steps) {
        std::string out;
        const int code = RunTool(command + extra, out);
        Bytes statement;
        ReadFileBytes(statementPath.string(), statement);
        if (release < 0) {
            EXPECT_NE(code, 0) << extra;
            continue;
        }
        EXPECT_EQ(code, 0) << extra << out;
        // The release must stand as a whole line between newlines, so "release 2" cannot match
        // "release 20".
        EXPECT_NE(statement.find("\nrelease " + std::to_string(release) + "\n"), Bytes::npos) << extra;
    }
}

// The statement names the number compiled into the exe: the tool counts
// none itself, and signs nothing that is not above the published release,
// except the very build published under it (signed again for a later
// expiry). A refused exe leaves the folder as it was.
TEST_F(VerifyTool, PublishSignsTheExesOwnNumber) {
    // The same code bytes in every step, so only the marker or an appended "changed" tells the
    // builds apart.
    const Bytes code = "MZ\x90 the build's code ";
    const struct {
        const char* name;
        Bytes exe;
        int release;  // -1: refused
        const char* message;
    } steps[] = {
        {"release 2", code + Marker(2), 2, "release 2 signed"},
        {"the same build again", code + Marker(2), 2, "release 2 signed"},
        {"another build as release 2", code + "changed" + Marker(2), -1, "another build was signed as release 2"},
        {"release 1", code + Marker(1), -1, "release 1 is below the 2 signed before"},
        {"no number", code, -1, "carries no release number"},
        {"release 0", code + Marker(0), -1, "carries no release number"},
        {"two markers", code + Marker(5) + Marker(5), -1, "more than one"},
        {"release 10", code + Marker(10), 10, "release 10 signed"},
        // Numbers no build takes: past 2^53, or more than 1000 above.
        {"past the cap", code + Marker(kMaxRelease + 1), -1, "release 9007199254740993 is past the cap"},
        {"the widest number", code + Marker(UINT64_MAX), -1, "past the cap"},
        {"1001 above", code + Marker(1011), -1, "release 1011 is more than 1000 above 10, which builds refuse"},
    };
    // Steps run in order and build on each other: 2 is signed before the same build is accepted
    // again, another build as 2 and then 1 are refused, and 10 sets the base that makes 1011 more
    // than 1000 above.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        Write(root_ / "b.exe", step.exe);
        // Snapshots of both files, to show that a refused step writes neither.
        const Bytes before = FileOf(tree_ / "launchersign.html"), version = FileOf(tree_ / "launcherversion.html");
        std::string out;
        const int exit = RunTool("publish --exe " + (root_ / "b.exe").string() + " --out " + tree_.string() +
                                     " --key " + (keys_ / "vendor.key").string(),
                                 out);
        EXPECT_NE(out.find(step.message), std::string::npos) << out;
        const Bytes statement = FileOf(tree_ / "launchersign.html");
        if (step.release < 0) {
            // A refusal exits with 1, unlike the 2 that StatementsExpire expects for malformed
            // options.
            EXPECT_EQ(exit, 1) << out;
            EXPECT_EQ(statement, before) << "nothing written";
            EXPECT_EQ(FileOf(tree_ / "launcherversion.html"), version) << "nothing written";
            continue;
        }
        EXPECT_EQ(exit, 0) << out;
        EXPECT_NE(statement.find("\nrelease " + std::to_string(step.release) + "\n"), Bytes::npos) << statement;
    }
    std::string out;
    // After the refusals the tree still holds release 10 and verifies.
    EXPECT_EQ(Verify(out), 0) << out;

    // A damaged statement gives no number to stay above: refused, and the
    // vendor told what to do.
    Write(tree_ / "launchersign.html", "damaged");
    // 11 is above the 10 signed last and within 1000 of it, so only the damaged statement stops
    // this run.
    Write(root_ / "b.exe", code + Marker(11));
    const std::string publish = "publish --exe " + (root_ / "b.exe").string() + " --out " + tree_.string() +
                                " --key " + (keys_ / "vendor.key").string();
    EXPECT_EQ(RunTool(publish, out), 1) << out;
    EXPECT_NE(out.find("move it away"), std::string::npos) << out;
    // The damaged file is left for the vendor to move.
    EXPECT_EQ(FileOf(tree_ / "launchersign.html"), "damaged");
    // Once it is gone, the same command signs release 11.
    fs::remove(tree_ / "launchersign.html");
    EXPECT_EQ(RunTool(publish, out), 0) << out;
    EXPECT_EQ(Verify(out), 0) << out;

    // Published again without the key, the statement left behind names the
    // build before: the tool says so, and verify finds it.
    Write(root_ / "b.exe", "another build");
    // Without --key only the unsigned files are rewritten; launchersign.html still names release
    // 11's version, list and build.
    EXPECT_EQ(RunTool("publish --exe " + (root_ / "b.exe").string() + " --out " + tree_.string(), out), 0) << out;
    EXPECT_NE(out.find("warning: "), std::string::npos) << out;
    EXPECT_EQ(Verify(out), 1);
    EXPECT_EQ(Lines(out), (std::set<std::string>{"launchersign.html: signs another version",
                                                 "launchersign.html: signs another list",
                                                 "launchersign.html: signs another build"}))
        << out;
}

// Both statements carry an expiry: --expires days from now, 30 when not
// given, 1 to 366. verify reports a statement that has expired.
TEST_F(VerifyTool, StatementsExpire) {
    // --expires is tried on both publish and sign-catalogue; malformed or out-of-range values exit
    // with 2 and leave the statement as it was.
    const std::string key = " --key " + (keys_ / "vendor.key").string();
    const std::string publish = "publish --exe " + (root_ / "a.exe").string() + " --out " + tree_.string();
    const std::string sign = "sign-catalogue --file " + (tree_ / "listAll.html").string() + " --dir " +
                             tree_.string() + key;
    const struct {
        std::string command;
        fs::path statement;
        int exit;
        uint64_t days;
    } cases[] = {
        {publish + key + " --expires 8", tree_ / "launchersign.html", 0, 8},
        {sign + " --expires 3", tree_ / "listAllsign.html", 0, 3},
        {sign, tree_ / "listAllsign.html", 0, 30},
        {sign + " --expires 366", tree_ / "listAllsign.html", 0, 366},
        {sign + " --expires 0", tree_ / "listAllsign.html", 2, 0},
        {sign + " --expires 367", tree_ / "listAllsign.html", 2, 0},
        {sign + " --expires 7d", tree_ / "listAllsign.html", 2, 0},
        {publish + key + " --expires 0", tree_ / "launchersign.html", 2, 0},
        {publish + " --expires 7", tree_ / "launchersign.html", 2, 0},  // nothing to sign without --key
    };
    // The marker is raised for every case, refused ones and sign-catalogue ones included, so each
    // publish sees a number above the last one signed.
    uint64_t release = 1;  // SetUp's
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Each publication needs a higher number in the exe.
        Bytes exe = FileOf(root_ / "a.exe");
        // Marker(0).size() is the fixed width of any marker, so the old number is overwritten in
        // place: release 1 becomes 2 in the first case.
        exe.replace(exe.find(kBuildReleaseTag), Marker(0).size(), Marker(++release));
        Write(root_ / "a.exe", exe);
        const Bytes before = FileOf(c.statement);
        std::string out;
        // start, read before the run, and Now(), read after it, bracket the tool's clock, so the
        // expiry must lie between start plus the days and that later time plus the days.
        const uint64_t start = Now();
        EXPECT_EQ(RunTool(c.command, out), c.exit) << out;
        const Bytes after = FileOf(c.statement);
        if (c.exit != 0) {
            EXPECT_EQ(after, before) << "nothing written";
            continue;
        }
        const size_t at = after.find("\nexpires ");
        ASSERT_NE(at, Bytes::npos) << after;
        // 9 is the length of "\nexpires ", so the number is read from its first digit up to the
        // first non-digit.
        const uint64_t expires = std::stoull(after.substr(at + 9));
        EXPECT_GE(expires, start + c.days * kSecondsPerDay);
        EXPECT_LE(expires, Now() + c.days * kSecondsPerDay);
    }
    std::string out;
    // The last successful run of each kind left valid statements, so verify passes before the
    // expiry checks.
    EXPECT_EQ(Verify(out), 0) << out;

    // A week before its expiry a statement is flagged, to be signed again
    // before users refuse it.
    ASSERT_EQ(RunTool(sign + " --expires 7", out), 0) << out;
    EXPECT_EQ(Verify(out), 1);
    // rfind at position 0 tests that the output starts with this text; the time after "at" is not
    // compared.
    EXPECT_EQ(out.rfind("listAllsign.html: expires within 7 days (at ", 0), 0u) << out;
    EXPECT_EQ(Lines(out).size(), 1u) << out;  // that line alone

    // Both statements signed again for a time that has passed.
    Bytes signature, publicKey;
    std::string error;
    ReleaseStatement update;
    CatalogueStatement catalogue;
    Bytes signedPart;
    // Both parses fill signedPart and signature, which are only reused as scratch; the parsed
    // statements are what is needed.
    ASSERT_TRUE(ParseSignedStatement(FileOf(tree_ / "launchersign.html"), update, signedPart, signature));
    ASSERT_TRUE(ParseCatalogueStatement(FileOf(tree_ / "listAllsign.html"), catalogue, signedPart, signature));
    // The same past time for both, signed again with the vendor key, so the signatures verify and
    // only the expiry is reported.
    update.expires = catalogue.expires = 1700000000;
    ASSERT_TRUE(SignWithVendorKey((keys_ / "vendor.key").string(), StatementBody(update), signature, publicKey, error));
    Write(tree_ / "launchersign.html", SignedStatementText(update, signature));
    ASSERT_TRUE(SignWithVendorKey((keys_ / "vendor.key").string(), CatalogueStatementBody(catalogue), signature,
                                  publicKey, error));
    Write(tree_ / "listAllsign.html", SignedCatalogueStatementText(catalogue, signature));
    EXPECT_EQ(Verify(out), 1);
    EXPECT_EQ(Lines(out), (std::set<std::string>{"launchersign.html: expired at 1700000000; sign it again",
                                                 "listAllsign.html: expired at 1700000000; sign it again"}))
        << out;
}

// The catalogue statement's release grows alike, and a statement of the
// first form (no release) or a damaged one is never taken for release 0.
TEST_F(VerifyTool, SignCatalogueNumbersReleasesUpwards) {
    const std::string sign = "sign-catalogue --file " + (tree_ / "listAll.html").string() + " --dir " +
                             tree_.string() + " --key " + (keys_ / "vendor.key").string();
    const fs::path statementPath = tree_ / "listAllsign.html";
    // In order: no option gives 2, after SetUp's 1; 2 again and 0 are refused; 7 is accepted
    // though it skips numbers; no option then gives 8.
    ExpectReleases(sign, statementPath,
                   {{"", 2}, {" --release 2", -1}, {" --release 0", -1}, {" --release 7", 7}, {"", 8}});
    std::string out;
    EXPECT_EQ(Verify(out), 0) << out;

    // An unreadable statement in the folder needs --release, which must
    // still be above what the key's record says it signed last.
    int release = 9;
    // First a statement of the first form, with no release line and filler fields, then plain
    // garbage; neither yields a number to continue from.
    for (const Bytes& left : {Bytes("DAdude catalogue 1\ncatalogue " + Text(64, 'a') + "\nsignature " +
                                    Text(128, 'b') + "\n"),
                              Bytes("damaged")}) {
        Write(statementPath, left);
        // Without --release the tool refuses, asks for the option and writes nothing.
        EXPECT_NE(RunTool(sign, out), 0) << left;
        EXPECT_NE(out.find("give --release"), std::string::npos) << out;
        Bytes after;
        ReadFileBytes(statementPath.string(), after);
        EXPECT_EQ(after, left) << "nothing written";
        // The unreadable statement is written again so the next run faces it too.
        Write(statementPath, left);
        // release - 1 equals the number recorded last, 8 then 9, which is not above the record and
        // so is refused.
        EXPECT_NE(RunTool(sign + " --release " + std::to_string(release - 1), out), 0) << "below the record";
        EXPECT_EQ(RunTool(sign + " --release " + std::to_string(release), out), 0) << out;
        ++release;
    }
    EXPECT_EQ(Verify(out), 0) << out;
}

// Numbers no build takes are never signed: past 2^53, or more than 1000
// above the last one signed. The tool says why and writes nothing: not the
// statement, not the key's record, not the catalogue's digests.
TEST_F(VerifyTool, SignCatalogueRefusesNumbersNoBuildTakes) {
    const std::string sign = "sign-catalogue --file " + (tree_ / "listAll.html").string() + " --dir " +
                             tree_.string() + " --key " + (keys_ / "vendor.key").string();
    const fs::path statementPath = tree_ / "listAllsign.html";
    // The key's record of the releases it signed lives beside the key.
    const fs::path recordPath = keys_ / "vendor.releases";
    const struct {
        const char* release;
        const char* message;  // empty: signed
    } steps[] = {
        {"18446744073709551615", "release 18446744073709551615 is past the cap 9007199254740992, which builds refuse"},
        {"9007199254740993", "past the cap"},
        {"1002", "release 1002 is more than 1000 above 1, which builds refuse"},
        {"1001", ""},
        {"2002", "more than 1000 above 1001"},
    };
    // In order from SetUp's release 1: the widest 64-bit number and 2^53 + 1 are past the cap;
    // 1002 is 1001 above 1 and refused; 1001, exactly 1000 above, is signed and becomes the base;
    // 2002 is then 1001 above it.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.release);
        // Snapshots of the statement, the key's record and the catalogue, each compared after a
        // refusal.
        const Bytes statement = FileOf(statementPath), record = FileOf(recordPath),
                    catalogue = FileOf(tree_ / "listAll.html");
        std::string out;
        const int code = RunTool(sign + " --release " + s.release, out);
        // An empty message marks a step that must be signed.
        if (s.message[0] == '\0') {
            EXPECT_EQ(code, 0) << out;
            EXPECT_NE(FileOf(statementPath).find("\nrelease " + std::string(s.release) + "\n"), Bytes::npos);
            continue;
        }
        EXPECT_NE(code, 0) << out;
        EXPECT_NE(out.find(s.message), std::string::npos) << out;
        EXPECT_EQ(FileOf(statementPath), statement) << "nothing written";
        EXPECT_EQ(FileOf(recordPath), record) << "nothing written";
        EXPECT_EQ(FileOf(tree_ / "listAll.html"), catalogue) << "nothing written";
    }
    std::string out;
    EXPECT_EQ(Verify(out), 0) << out;
}

// What vendors really serve: https with a certificate of their own CA,
// compressed answers, and files that moved within the origin. A move to
// another origin is not the vendor's file.
TEST_F(VerifyTool, ReachesHttpsCompressionAndMovesWithinTheOrigin) {
    const fs::path cert = root_ / "cert.pem", key = root_ / "key.pem";
    std::string out;
    ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
                           "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key.string() + " -out " +
                           cert.string() + " >/dev/null 2>&1").c_str()),
              0);
    const struct {
        const char* name;
        std::vector<std::string> serverOptions;
        const char* scheme;
        const char* path;
        bool trust;  // --cacert with the server's certificate
        bool ok;
    } cases[] = {
        {"gzip", {"--compress", "gzip"}, "http", "", false, true},
        {"deflate", {"--compress", "deflate"}, "http", "", false, true},
        {"https, its CA given", {"--tls", cert.string(), key.string()}, "https", "", true, true},
        {"https, a CA not trusted", {"--tls", cert.string(), key.string()}, "https", "", false, false},
        {"moved within the origin", {}, "http", "moved/", false, true},
        {"moved to another origin", {}, "http", "away/", false, false},
    };
    // Each case starts its own Python server with the case's options and stops it before the next
    // case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fromServer[2];
        ASSERT_EQ(pipe(fromServer), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child's stdout goes into the pipe, so the parent can read the server's first
            // line.
            dup2(fromServer[1], 1);
            close(fromServer[0]);
            std::vector<const char*> argv = {"/usr/bin/python3", DADUDE_VERIFY_TEST_SERVER, tree_.c_str()};
            for (const std::string& option : c.serverOptions) argv.push_back(option.c_str());
            argv.push_back(nullptr);
            execv(argv[0], const_cast<char* const*>(argv.data()));
            // _exit rather than exit if execv fails, so the child does not run the parent's exit
            // handlers; 127 marks a program that could not start.
            _exit(127);
        }
        // The parent closes the write end, so fgets sees end of file if the child dies before
        // printing.
        close(fromServer[1]);
        FILE* lines = fdopen(fromServer[0], "r");
        char line[128] = {};
        const bool ready = fgets(line, sizeof line, lines) != nullptr;
        fclose(lines);
        // The first line is expected to read "serving on " followed by the port; no line gives
        // port 0.
        const int port = ready ? std::atoi(line + std::strlen("serving on ")) : 0;
        if (port > 0) {
            const std::string base = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port) + "/" + c.path;
            const int code = RunTool("verify --url " + base + " --key " + (keys_ / "vendor.pub").string() +
                                         (c.trust ? " --cacert " + cert.string() : ""),
                                     out);
            // A failing case must exit 1 and name launcherversion.html in its report.
            EXPECT_EQ(code, c.ok ? 0 : 1) << out;
            if (c.ok) {
                EXPECT_EQ(out, base + ": ok\n");
            } else {
                EXPECT_NE(out.find("launcherversion.html: "), std::string::npos) << out;
            }
        }
        // The server is stopped and reaped before the port assertion, so a failed start never
        // leaves the child running.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        ASSERT_GT(port, 0) << "the test server did not start";
    }
}

}  // namespace
