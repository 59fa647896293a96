// The tool's staged rollout, halt, promotion, pull and channels, run as the
// vendor runs them on a server's folder: which files each command writes and
// which it leaves, what the statements say and that they verify with the
// key's public half, and that a refused command changes nothing, neither on
// the server nor in the key's record.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "publish_files.h"
#include "update/build_release.h"
#include "update/release_statement.h"
#include "update/rollout_statement.h"
#include "util/md5.h"
#include "tool_test_support.h"
#include "vendor_signing.h"

namespace fs = std::filesystem;

namespace {



// Runs the tool with these words (each passed as one word to it).
ToolRun RunTool(const std::vector<std::string>& words) {
    // Each word is wrapped in single quotes for the shell, and a quote inside it becomes '\''
    // (close, escaped quote, reopen). For example, it's becomes 'it'\''s'. Spaces and quotes
    // therefore stay inside one word, and a leading space separates each word from the one before.
    std::string command;
    for (const std::string& w : words) {
        command += " '";
        for (char c : w) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    return RunToolCommand(command);
}

// A failed read counts as a test failure that names the path, and the result is empty bytes.
Bytes FileBytes(const std::string& path) {
    Bytes b;
    EXPECT_TRUE(ReadFileBytes(path, b)) << path;
    return b;
}

// Every file below folder, by its path relative to it, with its bytes.
std::map<std::string, Bytes> Tree(const fs::path& folder) {
    // Files only, keyed by relative path. The error_code overload turns a missing folder into an
    // empty map instead of an exception. Comparing two maps compares the file names and their
    // contents together.
    std::map<std::string, Bytes> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = FileBytes(entry.path().string());
        }
    }
    return files;
}

// The map's keys, already sorted, for checking which files exist without comparing their bytes.
std::vector<std::string> Names(const std::map<std::string, Bytes>& tree) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : tree) names.push_back(name);
    return names;
}

// An exe as the build writes it: its release marker, and its commit marker
// when commit is given.
Bytes Build(const Text& digits, const Text& code, const Text& commit = Text()) {
    Bytes exe = Bytes("MZ\0\x90 code ", 11) + kBuildReleaseTag + digits + Bytes("\0 ", 2) + code;
    // A commit marker, the commit and a closing NUL. A build without one is recorded as "unknown".
    if (!commit.empty()) exe += Bytes("\0DAdude commit ", 15) + commit + Bytes("\0", 1);
    return exe + " data";
}

// Forty hex digits, the commit that release notes and the release record repeat.
const Text kCommitA = "0123456789abcdef0123456789abcdef01234567";

// Each Vendor has a new key pair and its own folders for keys, builds and the server, so no two
// tests share state. key is the path of the private key file that --key takes. publicKey is the
// parsed public half used to verify every statement.
struct Vendor {
    TempFolder keys, builds, server;
    std::string key;
    Bytes publicKey;
    Vendor() {
        std::string error;
        EXPECT_TRUE(GenerateVendorKey(keys.path.string(), error)) << error;
        key = keys / kVendorKeyFile;
        EXPECT_TRUE(ParseVendorPub(FileBytes(keys / kVendorPubFile), publicKey));
    }
    // Writes a build into the builds folder and returns its path for --exe.
    std::string Exe(const std::string& name, const Bytes& content) {
        std::string error;
        EXPECT_TRUE(WriteFileReplacing(builds / name, content, error)) << error;
        return builds / name;
    }
    std::string Out() const { return server.path.string(); }
};

uint64_t Now() { return static_cast<uint64_t>(std::time(nullptr)); }

// The release statement at path, read and checked with the public half.
ReleaseStatement VerifiedStatement(const std::string& path, const Bytes& publicKey) {
    // Both parsing and signature verification must succeed. A failure is reported with the path,
    // and the parsed statement is still returned.
    ReleaseStatement statement;
    Bytes signedPart, signature;
    EXPECT_TRUE(ParseSignedStatement(FileBytes(path), statement, signedPart, signature)) << path;
    EXPECT_TRUE(VerifyVendorSignature(publicKey, signedPart, signature)) << path;
    return statement;
}

RolloutStatement VerifiedRollout(const std::string& path, const Bytes& publicKey) {
    RolloutStatement statement;
    Bytes signedPart, signature;
    EXPECT_TRUE(ParseRolloutStatement(FileBytes(path), statement, signedPart, signature)) << path;
    EXPECT_TRUE(VerifyVendorSignature(publicKey, signedPart, signature)) << path;
    return statement;
}

// An expiry the tool gave just now for 30 days.
void ExpectFreshExpiry(uint64_t expires) {
    // Allows 120 seconds for the tool run before this check and 5 seconds of skew after it, around
    // 30 days from now.
    EXPECT_GE(expires, Now() + 30 * kSecondsPerDay - 120);
    EXPECT_LE(expires, Now() + 30 * kSecondsPerDay + 5);
}

// publish with --channel and --rollout: which folder gets what. One piece
// per build (the default piece size), so each publication is five files.
TEST(PublishCommand, ChannelAndRolloutWriteTheirOwnFolders) {
    // The build is far smaller than kDefaultPieceSize, so its only piece is the whole exe and is
    // named by the exe's MD5.
    const Bytes exe = Build("00000000000000000005", "the build", kCommitA);
    const Text piece = "files/" + Md5Hex(exe) + ".bin";
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* folder;  // where the build's files go, relative to DIR
        bool rollout;
    } cases[] = {
        {"the default channel", {}, "", false},
        {"a channel", {"--channel", "beta"}, "beta/", false},
        {"staged", {"--rollout", "25"}, "staged/", true},
        {"staged in a channel", {"--channel", "beta-2", "--rollout", "0"}, "beta-2/staged/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vendor vendor;
        std::vector<std::string> words = {"publish", "--exe", vendor.Exe("a.exe", exe), "--out", vendor.Out(),
                                          "--key", vendor.key, "--upload-order"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const ToolRun run = RunTool(words);
        ASSERT_EQ(run.exit, 0) << run.err;
        const std::string folder = c.folder;
        // The order a copy follows, relative to DIR: the rollout statement
        // after the whole staged build.
        std::string order = folder + piece + "\n" + folder + "launcherlist.html\n" + folder + "launchersign.html\n" +
                            folder + "launcherrelease.txt\n" + folder + "launcherversion.html\n";
        // launcherrollout.html comes after the staged version file, in the folder above staged/.
        // Cutting "staged/" off the end gives "" for the default channel and "beta-2/" in a
        // channel.
        if (c.rollout) order += folder.substr(0, folder.size() - std::string("staged/").size()) + "launcherrollout.html\n";
        EXPECT_EQ(run.out, order);
        std::vector<std::string> expected = {folder + piece, folder + "launcherlist.html",
                                             folder + "launcherrelease.txt", folder + "launchersign.html",
                                             folder + "launcherversion.html"};
        if (c.rollout) {
            // Beside the staged folder, in the channel's own.
            const std::string base = folder.substr(0, folder.size() - std::string("staged/").size());
            expected.push_back(base + "launcherrollout.html");
        }
        std::sort(expected.begin(), expected.end());
        const auto tree = Tree(vendor.server.path);
        EXPECT_EQ(Names(tree), expected);
        EXPECT_EQ(tree.at(folder + "launcherversion.html"), Md5Hex(exe));
        EXPECT_EQ(tree.at(folder + "launcherlist.html"), "/" + piece + "\r\n") << "lines stay relative to the base";
        // The release note gives the release number without leading zeros, the exe's SHA-256, and
        // the commit found in the exe.
        EXPECT_EQ(tree.at(folder + "launcherrelease.txt"),
                  "release 5\nsha256 " + Sha256Hex(exe) + "\ncommit " + kCommitA + "\n");
        const ReleaseStatement statement = VerifiedStatement(vendor.server / (folder + "launchersign.html"),
                                                             vendor.publicKey);
        EXPECT_EQ(statement.release, 5u);
        EXPECT_EQ(statement.buildSha256, Sha256Hex(exe));
        if (c.rollout) {
            const std::string base = folder.substr(0, folder.size() - std::string("staged/").size());
            const RolloutStatement rollout = VerifiedRollout(vendor.server / (base + "launcherrollout.html"),
                                                             vendor.publicKey);
            EXPECT_EQ(rollout.release, 5u);
            EXPECT_EQ(rollout.versionText, Md5Hex(exe));
            // The percent is always the last option: 25 in the staged case, 0 in the
            // staged-in-a-channel case.
            EXPECT_EQ(rollout.percent, c.options.back() == "25" ? 25u : 0u);
            ExpectFreshExpiry(rollout.expires);
        }
    }
}

// A staged build leaves the current files as they are; a new staged build
// replaces the earlier one and its pieces; the release record lists each
// build with its commit.
TEST(PublishCommand, ARolloutLeavesTheCurrentFilesAndReplacesTheEarlierStagedBuild) {
    Vendor vendor;
    const std::string good = vendor.Exe("good.exe", Build("00000000000000000004", "good", kCommitA));
    const Bytes firstBytes = Build("00000000000000000005", "first staged");
    const Bytes secondBytes = Build("00000000000000000006", "second staged");
    const std::string first = vendor.Exe("first.exe", firstBytes);
    const std::string second = vendor.Exe("second.exe", secondBytes);
    // Release 4 becomes the current build. Its files are the baseline that staged publishing must
    // leave untouched.
    ASSERT_EQ(RunTool({"publish", "--exe", good, "--out", vendor.Out(), "--key", vendor.key}).exit, 0);
    const auto current = Tree(vendor.server.path);

    ASSERT_EQ(RunTool({"publish", "--exe", first, "--out", vendor.Out(), "--key", vendor.key, "--rollout", "10"}).exit,
              0);
    const ToolRun run = RunTool(
        {"publish", "--exe", second, "--out", vendor.Out(), "--key", vendor.key, "--rollout", "20", "--upload-order"});
    ASSERT_EQ(run.exit, 0) << run.err;
    const Text secondPiece = "files/" + Md5Hex(secondBytes) + ".bin";
    // Only the new staged build and the rollout statement are printed. Nothing of the first staged
    // build remains in the order.
    EXPECT_EQ(run.out, "staged/" + secondPiece +
                           "\nstaged/launcherlist.html\nstaged/launchersign.html\nstaged/launcherrelease.txt\n"
                           "staged/launcherversion.html\nlauncherrollout.html\n");

    auto tree = Tree(vendor.server.path);
    for (const auto& [name, bytes] : current) EXPECT_EQ(tree.at(name), bytes) << name << " was changed";
    // The first staged build's piece is gone from staged/files, because the new staged list does
    // not name it.
    EXPECT_EQ(tree.count("staged/files/" + Md5Hex(firstBytes) + ".bin"), 0u) << "the replaced build's piece stays";
    EXPECT_EQ(tree.at("staged/launcherversion.html"), Md5Hex(secondBytes));
    // Six files more than the current publication: the staged build's five (one piece, list,
    // statement, note, version file) and the rollout statement.
    EXPECT_EQ(tree.size(), current.size() + 6);
    const RolloutStatement rollout = VerifiedRollout(vendor.server / "launcherrollout.html", vendor.publicKey);
    EXPECT_EQ(rollout.release, 6u);
    EXPECT_EQ(rollout.percent, 20u);

    // A staged build must follow the one it replaces.
    EXPECT_EQ(RunTool({"publish", "--exe", first, "--out", vendor.Out(), "--key", vendor.key, "--rollout", "5"}).exit,
              1);
    EXPECT_EQ(Tree(vendor.server.path), tree);

    // The record lists all three published builds in order, staged ones included. The build
    // without a commit marker shows "unknown", and update holds the newest release, 6.
    ReleaseRecord record;
    std::string error;
    ASSERT_TRUE(ReadReleaseRecord(vendor.key, record, error)) << error;
    ASSERT_EQ(record.builds.size(), 3u);
    EXPECT_EQ(record.builds[0].release, 4u);
    EXPECT_EQ(record.builds[0].commit, kCommitA);
    EXPECT_EQ(record.builds[1].sha256, Sha256Hex(firstBytes));
    EXPECT_EQ(record.builds[1].commit, "unknown");
    EXPECT_EQ(record.builds[2].release, 6u);
    EXPECT_EQ(record.update, 6u);
}

// rollout raises the share, refuses to lower it without --force, halt sets
// it to 0 and keeps the staged build; at 100 the staged build becomes the
// current one and the rollout's files go.
TEST(RolloutCommand, RaiseHaltAndPromote) {
    Vendor vendor;
    const Bytes goodBytes = Build("00000000000000000004", "good");
    const Bytes nextBytes = Build("00000000000000000005", "next", kCommitA);
    ASSERT_EQ(RunTool({"publish", "--exe", vendor.Exe("good.exe", goodBytes), "--out", vendor.Out(), "--key",
                       vendor.key})
                  .exit,
              0);
    // Staged at 10 % with --expires 2, so each later successful step can be seen to sign again for
    // the full 30 days.
    ASSERT_EQ(RunTool({"publish", "--exe", vendor.Exe("next.exe", nextBytes), "--out", vendor.Out(), "--key",
                       vendor.key, "--rollout", "10", "--expires", "2"})
                  .exit,
              0);
    const std::vector<std::string> rollout = {"rollout", "--out", vendor.Out(), "--key", vendor.key, "--percent"};
    // Builds a rollout command with the given percent and any extra words after it.
    const auto withPercent = [&](const char* percent, std::vector<std::string> more = {}) {
        std::vector<std::string> words = rollout;
        words.push_back(percent);
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    // The current release 4 files at the top of the server folder. No rollout step may change
    // them.
    const std::string current[] = {"launcherversion.html", "launcherlist.html", "launchersign.html",
                                   "launcherrelease.txt"};
    std::map<std::string, Bytes> currentFiles;
    for (const std::string& name : current) currentFiles[name] = FileBytes(vendor.server / name);

    const struct {
        const char* name;
        std::vector<std::string> words;
        int exit;
        unsigned percent;  // the statement's afterwards
        const char* err;   // a part of standard error
    } steps[] = {
        {"raise", withPercent("30"), 0, 30, ""},
        {"lower without --force", withPercent("5"), 1, 30, "needs --force"},
        {"the same again, for a fresh expiry", withPercent("30"), 0, 30, ""},
        {"lower with --force", withPercent("20", {"--force"}), 0, 20, ""},
        {"halt", {"halt", "--out", vendor.Out(), "--key", vendor.key}, 0, 0, ""},
        {"halt again", {"halt", "--out", vendor.Out(), "--key", vendor.key}, 0, 0, ""},
        {"raise after the halt", withPercent("50"), 0, 50, ""},
        {"no such channel's rollout", withPercent("60", {"--channel", "beta"}), 1, 50, "no rollout of this key"},
    };
    // The steps run in order on one server, each starting from the state the last one left. From
    // 30, a lower 5 is refused, the same 30 is accepted, 20 with --force is accepted, halt gives 0
    // twice, and a raise from the halted 0 to 50 is allowed.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto before = Tree(vendor.server.path);
        const ToolRun run = RunTool(step.words);
        EXPECT_EQ(run.exit, step.exit) << run.err;
        // An empty expected err matches any output, since find of "" returns 0.
        EXPECT_NE(run.err.find(step.err), std::string::npos) << run.err;
        const auto after = Tree(vendor.server.path);
        if (step.exit != 0) {
            // On a refusal the trees are compared whole, contents included, not just by name.
            EXPECT_EQ(after, before) << "a refusal changes nothing";
        }
        EXPECT_EQ(Names(after), Names(before)) << "only the two statements change";
        const RolloutStatement statement = VerifiedRollout(vendor.server / "launcherrollout.html", vendor.publicKey);
        EXPECT_EQ(statement.percent, step.percent);
        EXPECT_EQ(statement.release, 5u);
        EXPECT_EQ(statement.versionText, Md5Hex(nextBytes));
        // The staged release statement is checked at every step as well, because a successful step
        // signs it again along with the rollout statement.
        const ReleaseStatement staged = VerifiedStatement(vendor.server / "staged/launchersign.html", vendor.publicKey);
        EXPECT_EQ(staged.release, 5u);
        EXPECT_EQ(staged.buildSha256, Sha256Hex(nextBytes));
        if (step.exit == 0) {
            // Both signed again for 30 days (the staging asked for 2).
            ExpectFreshExpiry(statement.expires);
            ExpectFreshExpiry(staged.expires);
        }
        for (const auto& [name, bytes] : currentFiles) EXPECT_EQ(FileBytes(vendor.server / name), bytes) << name;
    }

    // At 100 the staged build is promoted. The printed order is a current publication's: no
    // staged/ prefix and no rollout statement.
    const ToolRun promote = RunTool(withPercent("100", {"--upload-order"}));
    ASSERT_EQ(promote.exit, 0) << promote.err;
    const Text piece = "files/" + Md5Hex(nextBytes) + ".bin";
    EXPECT_EQ(promote.out,
              piece + "\nlauncherlist.html\nlaunchersign.html\nlauncherrelease.txt\nlauncherversion.html\n");
    const auto tree = Tree(vendor.server.path);
    // The release 4 piece stays beside the new one. Promotion adds the new piece and replaces the
    // top-level list, statement, note and version file.
    std::vector<std::string> expected = {"files/" + Md5Hex(goodBytes) + ".bin", piece, "launcherlist.html",
                                         "launcherrelease.txt", "launchersign.html", "launcherversion.html"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(tree), expected) << "no rollout statement, no staged/";
    EXPECT_FALSE(fs::exists(vendor.server.path / "staged"));
    EXPECT_EQ(tree.at("launcherversion.html"), Md5Hex(nextBytes));
    EXPECT_EQ(tree.at("launcherrelease.txt"), "release 5\nsha256 " + Sha256Hex(nextBytes) + "\ncommit " + kCommitA + "\n");
    const ReleaseStatement promoted = VerifiedStatement(vendor.server / "launchersign.html", vendor.publicKey);
    EXPECT_EQ(promoted.release, 5u);
    EXPECT_EQ(promoted.buildSha256, Sha256Hex(nextBytes));
    // The promoted statement is also signed again for 30 days.
    ExpectFreshExpiry(promoted.expires);

    // Nothing is left to roll out.
    const ToolRun again = RunTool(withPercent("100"));
    // With no staged build left, a second promotion is refused and changes nothing.
    EXPECT_EQ(again.exit, 1);
    EXPECT_EQ(Tree(vendor.server.path), tree);
}

// A staged build whose files no longer join to what its statement names is
// never promoted; a rollout statement of another key is not changed.
TEST(RolloutCommand, PromotesOnlyTheBuildTheStatementNames) {
    Vendor vendor;
    const Bytes next = Build("00000000000000000005", "next");
    ASSERT_EQ(RunTool({"publish", "--exe", vendor.Exe("next.exe", next), "--out", vendor.Out(), "--key", vendor.key,
                       "--rollout", "10"})
                  .exit,
              0);
    // A second vendor with its own key pair. Its rollout on the first vendor's server is refused,
    // because the rollout statement there is not signed with its key.
    Vendor other;
    const auto tree = Tree(vendor.server.path);
    const ToolRun foreign = RunTool({"rollout", "--out", vendor.Out(), "--key", other.key, "--percent", "50"});
    EXPECT_EQ(foreign.exit, 1);
    EXPECT_NE(foreign.err.find("not signed with this key"), std::string::npos) << foreign.err;
    EXPECT_EQ(Tree(vendor.server.path), tree);

    // One byte of the staged piece changed: the pieces no longer are the build.
    const std::string piece = vendor.server / ("staged/files/" + Md5Hex(next) + ".bin");
    Bytes changed = FileBytes(piece);
    // Flips the lowest bit of byte 3. The size stays the same, but the content no longer matches
    // the MD5 in the piece's name.
    changed[3] = static_cast<char>(changed[3] ^ 1);
    std::string error;
    ASSERT_TRUE(WriteFileReplacing(piece, changed, error));
    const auto damaged = Tree(vendor.server.path);
    const ToolRun promote = RunTool({"rollout", "--out", vendor.Out(), "--key", vendor.key, "--percent", "100"});
    EXPECT_EQ(promote.exit, 1);
    EXPECT_NE(promote.err.find("is not the piece its name says"), std::string::npos) << promote.err;
    // The refused promotion leaves the damaged tree exactly as it was, staged files included.
    EXPECT_EQ(Tree(vendor.server.path), damaged);
}

// pull re-stamps an earlier build above every release signed, publishes it
// for every PC, removes the rollout, and records what it replaced.
TEST(PullCommand, RestampsAnEarlierBuildAboveTheBadOne) {
    Vendor vendor;
    const Bytes goodBytes = Build("00000000000000000004", "good", kCommitA);
    const Bytes badBytes = Build("00000000000000000005", "bad");
    const std::string good = vendor.Exe("good.exe", goodBytes);
    ASSERT_EQ(RunTool({"publish", "--exe", good, "--out", vendor.Out(), "--key", vendor.key}).exit, 0);
    ASSERT_EQ(RunTool({"publish", "--exe", vendor.Exe("bad.exe", badBytes), "--out", vendor.Out(), "--key",
                       vendor.key, "--rollout", "25"})
                  .exit,
              0);

    // pull takes a build this key published and stamps it with the next release above every
    // release signed. Here the good release 4 becomes 6, above the bad staged 5.
    const ToolRun run = RunTool({"pull", "--exe", good, "--out", vendor.Out(), "--key", vendor.key});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("release 5 pulled: " + good + " (release 4) re-stamped as release 6"), std::string::npos)
        << run.out;

    // The good build with nothing changed but its release digits.
    const Bytes restamped = Build("00000000000000000006", "good", kCommitA);
    // Only the release digits change and there are the same number of them, so the size does not
    // change.
    ASSERT_EQ(restamped.size(), goodBytes.size());
    const auto tree = Tree(vendor.server.path);
    const Text piece = "files/" + Md5Hex(restamped) + ".bin";
    EXPECT_EQ(tree.at(piece), restamped);
    EXPECT_EQ(tree.at("launcherversion.html"), Md5Hex(restamped));
    // Published to the default channel for every PC, with a list that names a single piece.
    EXPECT_EQ(tree.at("launcherlist.html"), "/" + piece + "\r\n");
    EXPECT_EQ(tree.at("launcherrelease.txt"), "release 6\nsha256 " + Sha256Hex(restamped) + "\ncommit " + kCommitA + "\n");
    const ReleaseStatement statement = VerifiedStatement(vendor.server / "launchersign.html", vendor.publicKey);
    EXPECT_EQ(statement.release, 6u);
    EXPECT_EQ(statement.buildSha256, Sha256Hex(restamped));
    EXPECT_EQ(statement.size, restamped.size());
    EXPECT_EQ(tree.count("launcherrollout.html"), 0u);
    EXPECT_FALSE(fs::exists(vendor.server.path / "staged"));

    // The record is found from the key's path through ReleaseRecordPath. The check covers its
    // header, its update and build lines, three published lines (each with release, SHA-256 and
    // commit, or unknown), and then the pulled line. The pulled line names the bad release, its
    // replacement and the source build's SHA-256, right before the signature.
    const Bytes record = FileBytes(ReleaseRecordPath(vendor.key));
    const Text expectedLines = "published 4 " + Sha256Hex(goodBytes) + " " + kCommitA + "\npublished 5 " +
                               Sha256Hex(badBytes) + " unknown\npublished 6 " + Sha256Hex(restamped) + " " + kCommitA +
                               "\npulled 5 by 6 from " + Sha256Hex(goodBytes) + "\nsignature ";
    EXPECT_EQ(record.substr(0, 24), "DAdude release record 2\n");
    EXPECT_NE(record.find("update 6\nbuild " + Sha256Hex(restamped) + "\ncatalogue 0\n" + expectedLines),
              std::string::npos)
        << record;

    // The re-stamped build is the newest: pulling it answers nothing.
    const std::string newest = vendor.Exe("newest.exe", restamped);
    const ToolRun itself = RunTool({"pull", "--exe", newest, "--out", vendor.Out(), "--key", vendor.key});
    EXPECT_EQ(itself.exit, 1);
    // The refused pull leaves the server as the successful pull left it.
    EXPECT_EQ(Tree(vendor.server.path), tree);
}

// Every refusal of rollout, halt, pull and publish's new options: the
// exit code, what it says, and nothing changed on the server or in the
// key's record.
TEST(RolloutCommands, ARefusalChangesNothing) {
    Vendor vendor;
    const Bytes goodBytes = Build("00000000000000000004", "good");
    const std::string good = vendor.Exe("good.exe", goodBytes);
    const std::string bad = vendor.Exe("bad.exe", Build("00000000000000000005", "bad"));
    ASSERT_EQ(RunTool({"publish", "--exe", good, "--out", vendor.Out(), "--key", vendor.key}).exit, 0);
    ASSERT_EQ(RunTool({"publish", "--exe", bad, "--out", vendor.Out(), "--key", vendor.key, "--rollout", "25"}).exit, 0);
    // Differs from the published good build only in its last byte and keeps release 4. A pull must
    // therefore match published builds by their exact bytes, not by release number.
    Bytes oneByteOff = goodBytes;
    oneByteOff[oneByteOff.size() - 1] = 'A';
    const std::string stranger = vendor.Exe("stranger.exe", Build("00000000000000000003", "never published"));
    const std::string changed = vendor.Exe("changed.exe", oneByteOff);
    // Release 9 is newer than anything published, so each publish case is refused for its options
    // alone.
    const std::string newer = vendor.Exe("newer.exe", Build("00000000000000000009", "newer"));
    const std::string out = vendor.Out();
    const std::string key = vendor.key;
    // Exit 2 marks a badly formed option, and exit 1 a well-formed command that is refused. In
    // every case standard output stays empty.
    const struct {
        const char* name;
        std::vector<std::string> words;
        int exit;
        const char* err;
    } cases[] = {
        {"pull of an exe never published", {"pull", "--exe", stranger, "--out", out, "--key", key}, 1,
         "is no build this key published"},
        {"pull of a published exe with one byte changed", {"pull", "--exe", changed, "--out", out, "--key", key}, 1,
         "is no build this key published"},
        {"pull in a bad channel", {"pull", "--exe", good, "--out", out, "--key", key, "--channel", "Beta"}, 2,
         "--channel takes a name"},
        {"pull with a bad expiry", {"pull", "--exe", good, "--out", out, "--key", key, "--expires", "0"}, 2,
         "--expires takes"},
        {"rollout to 101", {"rollout", "--out", out, "--key", key, "--percent", "101"}, 2, "--percent takes"},
        {"rollout to a fraction", {"rollout", "--out", out, "--key", key, "--percent", "2.5"}, 2, "--percent takes"},
        {"rollout to -1", {"rollout", "--out", out, "--key", key, "--percent=-1"}, 2, "--percent takes"},
        {"rollout lower without --force", {"rollout", "--out", out, "--key", key, "--percent", "24"}, 1,
         "needs --force"},
        {"rollout in a channel name with a slash", {"rollout", "--out", out, "--key", key, "--percent", "30",
                                                    "--channel", "../x"}, 2, "--channel takes a name"},
        {"halt in a channel of 33 letters", {"halt", "--out", out, "--key", key, "--channel", std::string(33, 'a')}, 2,
         "--channel takes a name"},
        {"publish to a channel with an upper-case letter",
         {"publish", "--exe", newer, "--out", out, "--key", key, "--channel", "Beta"}, 2, "--channel takes a name"},
        {"publish to an empty channel", {"publish", "--exe", newer, "--out", out, "--key", key, "--channel", ""}, 2,
         "--channel takes a name"},
        {"publish staged for 101 %", {"publish", "--exe", newer, "--out", out, "--key", key, "--rollout", "101"}, 2,
         "--rollout takes"},
        {"publish staged for 5 % written so", {"publish", "--exe", newer, "--out", out, "--key", key, "--rollout", "5%"},
         2, "--rollout takes"},
        {"publish staged without a key", {"publish", "--exe", newer, "--out", out, "--rollout", "5"}, 2,
         "--rollout needs --key"},
    };
    // Both snapshots are taken once, before all cases. Every case must leave the server and the
    // keys folder, which holds the key's record, byte for byte as they were.
    const auto server = Tree(vendor.server.path);
    const auto keys = Tree(vendor.keys.path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = RunTool(c.words);
        EXPECT_EQ(run.exit, c.exit) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // Nothing at all on standard output, so a refused command prints no partial upload order
        // there.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Tree(vendor.server.path), server);
        EXPECT_EQ(Tree(vendor.keys.path), keys) << "the key's record is as it was";
    }
}

}  // namespace
