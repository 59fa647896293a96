/*
 * Checks the publishing layout, in memory and on disk. LayOutUpdate's splitting and its refusals
 * are tested without files. A written publication is then fed to the program's own RunUpdateCheck,
 * through an UpdateEnvironment that serves the temporary folder like a web server, so the writer
 * and the reader agree on one format. Further cases check the upload order against UploadOrder and
 * against the tool's printed --upload-order, read a publication back, remove it, and test which
 * channel names pass. Each folder test works in its own TempDir, which is deleted at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "publish_files.h"
#include "update/update_check.h"
#include "util/md5.h"

namespace fs = std::filesystem;

namespace {

// Each case gives the build size, the piece size, the expected size of each piece and the text
// every list line must start with. For example, 10 bytes at piece size 4 gives pieces of 4, 4 and
// 2, the last piece holding the remainder.
TEST(LayOutUpdate, CutsTheBuildIntoNamedPieces) {
    struct Case {
        size_t buildSize, pieceSize;
        const char* prefix;
        std::vector<size_t> pieceSizes;
        const char* linePrefix;
    };
    // An empty prefix puts the lines straight under "/", and a prefix that already ends in a slash
    // does not get a second one.
    const Case cases[] = {
        {10, 4, "/files", {4, 4, 2}, "/files/"},
        {8, 4, "/files", {4, 4}, "/files/"},  // no empty last piece
        {3, 100, "/files", {3}, "/files/"},
        {5, 5, "", {5}, "/"},
        {5, 5, "/a/b.c/", {5}, "/a/b.c/"},
    };
    for (const Case& c : cases) {
        Bytes build;
        // The bytes run 'a', 'b', 'c' and so on, so no two positions in these small builds are
        // equal, and a cut in the wrong place changes a digest or the joined result.
        for (size_t i = 0; i < c.buildSize; ++i) build += static_cast<char>('a' + i);
        PublishedUpdate update;
        std::string error;
        ASSERT_TRUE(LayOutUpdate(build, c.pieceSize, c.prefix, update, error)) << error;
        // The version text is the digest of the whole build, not of any single piece.
        EXPECT_EQ(update.versionText, Md5Hex(build));
        ASSERT_EQ(update.pieces.size(), c.pieceSizes.size());
        Text list, joined;
        for (size_t i = 0; i < update.pieces.size(); ++i) {
            const PublishedPiece& p = update.pieces[i];
            EXPECT_EQ(p.content.size(), c.pieceSizes[i]);
            EXPECT_EQ(p.listLine, c.linePrefix + Md5Hex(p.content) + ".bin");
            // The reader's own checks must accept each line and get the piece's digest back from
            // its name, so the layout is tested against the code that consumes it.
            EXPECT_EQ(ExpectedDigestOfLine(p.listLine), Md5Hex(p.content));
            EXPECT_TRUE(IsSafeListLine(p.listLine));
            // Rebuilds the expected list in its format, CR LF after every line including the last.
            list += p.listLine + "\r\n";
            joined += p.content;
        }
        EXPECT_EQ(update.listText, list);
        // Joining the pieces in list order must give back the exact build.
        EXPECT_EQ(joined, build);
    }
}

// Each case must fail and give a reason: an empty build, a zero piece size, a relative prefix, a
// parent step, a drive, a backslash, or a name the program refuses as a directory (a reserved
// device name, a doubled slash, a trailing dot, a space, bytes outside ASCII, a name with a
// tilde).
TEST(LayOutUpdate, RefusesWhatTheProgramCouldNotUse) {
    const struct {
        Bytes build;
        size_t pieceSize;
        Text prefix;
    } cases[] = {
        {"", 4, "/files"},        {"abc", 0, "/files"},      {"abc", 4, "files"},
        {"abc", 4, "/../files"}, {"abc", 4, "/c:/files"},   {"abc", 4, "/a\\b"},
        // Names the program refuses as a piece's directory.
        {"abc", 4, "/CON"},      {"abc", 4, "/a//b"},       {"abc", 4, "/files."},
        {"abc", 4, "/up date"},  {"abc", 4, "/\xce\xc4"},   {"abc", 4, "/PROGRA~1"},
    };
    for (const auto& c : cases) {
        PublishedUpdate update;
        std::string error;
        // The prefix is printed on failure so the message names the case that passed by mistake.
        EXPECT_FALSE(LayOutUpdate(c.build, c.pieceSize, c.prefix, update, error)) << c.prefix;
        EXPECT_FALSE(error.empty());
    }
}

// A new folder under /tmp made by mkdtemp, removed with all its contents when the object goes out
// of scope. The error_code overload keeps a failed removal from throwing in the destructor.
struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/dadude-publish-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Publishing and then running the program's own check against the folder
// (files read where the server would serve them) reproduces the build.
TEST(WritePublishedUpdate, RoundTripThroughTheUpdateCheck) {
    // server plays the folder the web server serves, and program plays the folder the client runs
    // from.
    TempDir server, program;
    Bytes build(100000, '\0');
    // A varying pattern over 100000 bytes. At piece size 4096 that makes 25 pieces: 24 full ones
    // (98304 bytes) and a last one of 1696 bytes.
    for (size_t i = 0; i < build.size(); ++i) build[i] = static_cast<char>((i * 7919) >> 5);
    build.replace(0, 4096, 4096, 'Z');  // two equal pieces share one file
    build.replace(4096, 4096, 4096, 'Z');
    PublishedUpdate update;
    std::string error;
    ASSERT_TRUE(LayOutUpdate(build, 4096, "/files", update, error));
    ASSERT_TRUE(WritePublishedUpdate(server.path.string(), update, error)) << error;

    Bytes versionFile;
    ASSERT_TRUE(ReadFileBytes((server.path / "launcherversion.html").string(), versionFile));
    EXPECT_EQ(versionFile, Md5Hex(build));
    // No path under the served folder may contain ".tmp", so none of the writer's temporary files
    // may be left after the renames.
    for (const auto& entry : fs::recursive_directory_iterator(server.path)) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << "temporary file left: " << entry.path();
    }

    // The installed executable starts with different bytes, so the check has an update to apply.
    ASSERT_TRUE(WriteFileReplacing((program.path / "tool.exe").string(), "old build", error));
    Bytes replaced;
    UpdateEnvironment env;
    env.updateOrigin = "http://127.0.0.1:5173";
    env.runDirectory = program.path.string();
    env.executableName = "tool.exe";
    // The fake HTTP GET cuts the origin off the URL and reads the rest as a path under the served
    // folder, answering 200 or 404 like a static server. The size limit argument is ignored.
    env.HttpGet = [&](const Text& url, size_t, int* status) {
        Bytes body;
        const bool found = ReadFileBytes(server.path.string() + url.substr(env.updateOrigin.size()), body);
        if (status) *status = found ? 200 : 404;
        return body;
    };
    env.FileExists = [](const Text& p) { return fs::exists(p); };
    env.ReadWholeFile = [](const Text& p, Bytes& c) { return ReadFileBytes(p, c); };
    env.ReadFileUpTo = ReadFileBytesUpTo;
    // Parent folders are created first, because the check stores the pieces under files/ in the
    // program folder, as the last assertion expects.
    env.WriteFileAtomically = [](const Text& p, const Bytes& c) {
        std::error_code ec;
        fs::create_directories(fs::path(p).parent_path(), ec);
        std::string e;
        return WriteFileReplacing(p, c, e);
    };
    env.RemoveFile = [](const Text& p) { return fs::remove(p); };
    env.ListFiles = PlainFileNames;
    env.SetStatus = [](const Text&) {};
    env.EnableRetry = [](bool) {};
    env.HideWindow = [] {};
    env.SignalUpToDate = [] {};
    // Always returns the low end of the range, so any random choice in the check is fixed and each
    // run goes the same way.
    env.RandomInRange = [](int low, int) { return low; };
    // The bytes are captured for comparison instead of replacing a running executable, and success
    // is reported.
    env.ReplaceSelfAndRestart = [&](const Bytes& b, Text&, bool&) {
        replaced = b;
        return true;
    };
    EXPECT_EQ(RunUpdateCheck(env), UpdateOutcome::Replaced);
    EXPECT_EQ(replaced, build);
    // The downloaded pieces stay beside the program, under the path their list line gives. Here
    // that is the shared 'Z' piece.
    EXPECT_TRUE(fs::exists(program.path / "files" / (Md5Hex(Bytes(4096, 'Z')) + ".bin")));

    // Once the program runs the published build, it finds itself current.
    ASSERT_TRUE(WriteFileReplacing((program.path / "tool.exe").string(), build, error));
    EXPECT_EQ(RunUpdateCheck(env), UpdateOutcome::UpToDate);
}

// The version file is what clients act on: it comes last, after the
// statement, the list and every piece; the folder holds exactly these files.
TEST(WritePublishedUpdate, TheVersionFileComesLast) {
    TempDir server;
    // Three pieces, the first and last equal. The order therefore holds two piece files, each
    // listed once, in order of first appearance: a, then b.
    const Bytes build = Bytes(4096, 'A') + Bytes(4096, 'B') + Bytes(4096, 'A');
    PublishedUpdate update;
    std::string error;
    ASSERT_TRUE(LayOutUpdate(build, 4096, "/files", update, error));
    const Text a = "files/" + Md5Hex(Bytes(4096, 'A')) + ".bin", b = "files/" + Md5Hex(Bytes(4096, 'B')) + ".bin";
    EXPECT_EQ(UploadOrder(update, false), (TextList{a, b, "launcherlist.html", "launcherversion.html"}));
    const TextList order = UploadOrder(update, true);
    EXPECT_EQ(order, (TextList{a, b, "launcherlist.html", "launchersign.html", "launcherversion.html"}));

    // Written with a statement, so the folder must hold exactly the files of the signed order.
    ASSERT_TRUE(WritePublishedUpdate(server.path.string(), update, error, "statement")) << error;
    TextList found;
    for (const auto& entry : fs::recursive_directory_iterator(server.path)) {
        // Only regular files are collected, so the files/ folder itself does not appear in the
        // list.
        if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), server.path).string());
    }
    // Both sides are sorted because directory iteration order is unspecified.
    std::sort(found.begin(), found.end());
    TextList sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(found, sorted);

    // The tool prints the same order for a copy to follow.
    const fs::path exe = server.path / "tool.exe";
    ASSERT_TRUE(WriteFileReplacing(exe.string(), build, error));
    // DADUDE_PUBLISH_EXE holds the tool's path. The command runs without --key, so the tool prints
    // the unsigned order and writes into a separate out folder.
    const std::string command = std::string(DADUDE_PUBLISH_EXE) + " publish --exe " + exe.string() + " --out " +
                                (server.path / "out").string() + " --piece-size 4096 --upload-order";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    Text printed;
    char chunk[256];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) printed.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0);
    // One path per line with LF endings, and no launchersign.html because no key was given.
    EXPECT_EQ(printed, a + "\n" + b + "\nlauncherlist.html\nlauncherversion.html\n");
}

// A publication read back is the build that was written, and a piece that
// is not what its name says stops it; removing one takes only the files it
// consists of, and the folders they leave empty, never anything above it.
TEST(WritePublishedUpdate, ReadBackAndRemovedWhole) {
    TempDir server;
    const Bytes build = Bytes(4096, 'A') + Bytes(4096, 'B') + Bytes(100, 'C');
    PublishedUpdate update;
    std::string error;
    // A two-level prefix, so removal has two folders of its own to empty: files/x and files.
    ASSERT_TRUE(LayOutUpdate(build, 4096, "/files/x", update, error));
    // The publication sits two levels down. The test can then check that its parent beta/ and the
    // neighbouring keep.txt survive removal.
    const std::string staged = (server.path / "beta" / "staged").string();
    const struct {
        const char* name;
        const char* foreign;  // a file the tool did not write, or ""
        bool damaged;         // one piece changed
        bool removed;         // staged/ gone afterwards
    } cases[] = {
        {"whole", "", false, true},
        {"a file of someone else's among the pieces", "files/x/notes.txt", false, false},
        {"a file of someone else's beside the list", "readme", false, false},
        {"a damaged piece", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // keep.txt sits outside the publication. It is written again each round and must never be
        // removed.
        ASSERT_TRUE(WriteFileReplacing((server.path / "keep.txt").string(), "keep", error));
        // Written with a statement and a release note, so removal meets every kind of file the
        // tool writes.
        ASSERT_TRUE(WritePublishedUpdate(staged, update, error, "statement", "note")) << error;
        if (*c.foreign) {
            ASSERT_TRUE(WriteFileReplacing((fs::path(staged) / c.foreign).string(), "mine", error));
        }
        // The second piece's path on disk: its list line with the leading slash removed, placed
        // under the publication folder.
        const std::string piece = (fs::path(staged) / update.pieces[1].listLine.substr(1)).string();
        if (c.damaged) {
            // Same size, but the bytes no longer match the MD5 in the file's name.
            ASSERT_TRUE(WriteFileReplacing(piece, Bytes(4096, 'b'), error));
        }

        PublishedUpdate read;
        // Filled in advance, so the test can see that a failed read leaves build untouched.
        Bytes joined = "untouched";
        EXPECT_EQ(ReadPublishedUpdate(staged, read, joined, error), !c.damaged) << error;
        if (c.damaged) {
            EXPECT_EQ(joined, "untouched");
            // The error must name the path of the damaged piece.
            EXPECT_NE(error.find(piece), std::string::npos) << error;
        } else {
            EXPECT_EQ(joined, build);
            EXPECT_EQ(read.versionText, update.versionText);
            EXPECT_EQ(read.listText, update.listText);
            EXPECT_EQ(read.pieces.size(), 3u);
        }

        // A foreign file makes removal return false and keep the folders around it. A damaged
        // piece does not stop removal, since removal takes the files the list names whatever their
        // content.
        EXPECT_EQ(RemovePublishedUpdate(staged, error), c.removed);
        TextList left;
        // Folders are listed as well as files, because this loop has no is_regular_file filter.
        // That is why "beta" is expected.
        for (const auto& entry : fs::recursive_directory_iterator(server.path)) {
            left.push_back(fs::relative(entry.path(), server.path).string());
        }
        std::sort(left.begin(), left.end());
        TextList expected = {"beta", "keep.txt"};
        if (!c.removed) {
            expected.push_back("beta/staged");
            const fs::path foreign = fs::path("beta/staged") / c.foreign;
            for (fs::path p = foreign.parent_path(); p != fs::path("beta/staged"); p = p.parent_path()) {
                expected.push_back(p.string());
            }
            expected.push_back(foreign.string());
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
        // Clears whatever a case left behind, so the next round writes into an empty staged
        // folder.
        fs::remove_all(staged);
    }
}

// Boundary cases: exactly 32 and 33 characters, the empty name, upper case, separators, dots, an
// underscore, bytes outside ASCII, and an embedded NUL that a check on the C string would stop at.
TEST(IsPublishChannel, NamesOfOneToThirtyTwoLowerCaseLettersDigitsAndDashes) {
    const struct {
        Text name;
        bool ok;
    } cases[] = {
        {"beta", true},  {"a", true},     {"0-9", true},  {"-", true},       {Text(32, 'z'), true},
        {"", false},     {Text(33, 'z'), false},          {"Beta", false},   {"be ta", false},
        {"a/b", false},  {"..", false},   {"a.b", false}, {"a_b", false},    {"\xce\xc4", false},
        {Text("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPublishChannel(c.name), c.ok) << c.name;
}

}  // namespace
