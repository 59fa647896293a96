#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "http/proxy_choice.h"
#include "update/fake_files.h"
#include "update/release_statement.h"
#include "update/rollout_statement.h"
#include "update/signed_release.h"
#include "update/update_check.h"
#include "util/md5.h"

namespace {

const Text kOrigin = "http://update.test:5173";
const Text kRunDir = "C:\\app";
const Text kExeOnDisk = kRunDir + "/tool.exe";
const Bytes kRunningBuild = "the running build";
const Text kPieceRecord = kRunDir + "/tool.exe.pieces";  // the installed build's list

// The MD5 digests of every content these tests publish, cache or name,
// written out here so that no expected digest comes from the code that the
// check runs: computed once with Python's hashlib and checked with md5sum
// (`printf 'piece A' | md5sum`; the 64 MiB builds with `head -c 67108864
// /dev/zero | tr '\0' m | md5sum`). A content is `repeat` bytes `fill`
// followed by `text`. A content missing here fails the test that asks.
struct KnownDigest {
    size_t repeat;
    char fill;
    Bytes text;
    const char* md5;
};

Text KnownMd5(const Bytes& content) {
    static const KnownDigest known[] = {
        {0, 0, "the running build", "3b50446cf01b9ecb2423c37284a5f9f1"},
        {0, 0, "the ", "e3eb16afdbabab150c5da0ade825a14d"},
        {0, 0, "runn", "07166884ee60f886c8e53bff82759f02"},
        {0, 0, "ing ", "88b26d2224c16a5d202884fb2f9d2d02"},
        {0, 0, "buil", "833ec5a66509c2c29f40848fe749e740"},
        {0, 0, "d", "8277e0910d750195b448797616e091ad"},
        {0, 0, "new build!", "c92123c34385f8349f07f7f9bf4b8632"},
        {0, 0, "new b", "3e6ccdf94150d22dd4b2c94bfba165bf"},
        {0, 0, "uild!", "82cdd970af039fa46a63748afc5875b7"},
        {0, 0, Bytes("new build with a \0 NUL inside", 29), "030eb63e74946ea3df69e3be3b9fb041"},
        {0, 0, "new build ", "d19cfa32ee1fa87e0ec63316b20c2be3"},
        {0, 0, Bytes("with a \0 N", 10), "52bca8c040b0086a41f8344c30293732"},
        {0, 0, "UL inside", "c35df8ebcce43342a95860856862f7a9"},
        {0, 0, "piece A", "1e6be162188844974abcf0813ee223c0"},
        {0, 0, "piece B", "225ba1150c3bf9e9f3b49d1c348459fa"},
        {0, 0, "piece Apiece B", "8acb57284c405da4fc4b1d518cdaf9f4"},
        {0, 0, "a newer build", "a939614c3303c1b35639c104129feb19"},
        {0, 0, "a ne", "0a2d37058c2843c5d63470ef57346f79"},
        {0, 0, "wer ", "06f5846e13dff906a076bf5e308d932d"},
        {0, 0, "abcdefghij", "a925576942e94b2ef57a066101b48876"},
        {0, 0, "abcde", "ab56b4d92b40713acc5af89985d4b786"},
        {0, 0, "fghij", "57c48dcd266eadf089325affe125151f"},
        {0, 0, "0123456789", "781e5e245d69b566979b86e28d23f2c7"},
        {0, 0, "01234", "4100c4d44da9177247e44a5fc1546778"},
        {0, 0, "56789", "099ebea48ea9666a7da2177267983138"},
        {0, 0, "payload", "321c3cf486ed509164edec1e1981fec8"},
        {0, 0, "payloadpayload", "eabb6226e68bbbbb995aa6af5d999d11"},
        {0, 0, "old 1", "01bb44c8809eed4f7d5254cc475191ab"},
        {0, 0, "old 2", "ece79449d62d9427edb5ab1c58603949"},
        {0, 0, "older", "6a3a6f6e33217afa6373df9d6b2e8a00"},
        {0, 0, "x", "9dd4e461268c8034f5c8564e155c67a6"},
        {0, 0, "b", "92eb5ffee6ae2fec3ad71c777531578f"},
        {0, 0, "other", "795f3202b17cb6bc3d4b771d8c6c9eaf"},
        {0, 0, "newer", "0c10f4a0c12ba89211235026b861263d"},
        {0, 0, "something else", "6c7ba9c5a141421e1c03cb9807c97c74"},
        {0, 0, "another build", "b1079dd132ec9bafbe297272507f5cf8"},
        {0, 0, Bytes("a signed build \0 with a NUL", 27), "c3bcdf3fe71ba7896f916a40327308c6"},
        {0, 0, "a signed b", "5718665bfdc9ce7509a039d4db017a89"},
        {0, 0, Bytes("uild \0 wit", 10), "dc322cf535bab3deb4fbe4a5fc33fde6"},
        {0, 0, "h a NUL", "417e9c5403f8359d32e1441e34e95bd3"},
        {0, 0, "a build the vendor never signed", "7a81d01bf0bb1edff7f04c68f70e5c01"},
        {0, 0, "a build th", "8eb1aab15c86d731f408ce6c2b5cc0c9"},
        {0, 0, "e vendor n", "dcad6bbc0d3306d49c0840efe845df34"},
        {0, 0, "ever signe", "a668f3c710435157f6c544b158fc7331"},
        {2048, 'b', "", "d0899184ae1925f9c5ef5fc84d4befd3"},
        {4096, 'b', "", "bdb166b6061ee9331efe719dcee62b41"},
        {4097, 'b', "", "839047e5bd2287e1c6ca1794bed342c8"},
        {size_t(1) << 20, 'm', "", "12564a07eb1f09728e729910398fd87f"},
        {size_t(64) << 20, 'm', "", "0703d6d4a3c7c999759ebb55edb9bf36"},
        {size_t(64) << 20, 'm', "b", "11cc1b1fbb479cc6605afb6079216568"},
    };
    for (const KnownDigest& k : known) {
        if (content.size() != k.repeat + k.text.size()) continue;
        if (std::any_of(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(k.repeat),
                        [&](char c) { return c != k.fill; }))
            continue;
        if (content.compare(k.repeat, Bytes::npos, k.text) == 0) return k.md5;
    }
    ADD_FAILURE() << "no digest written down for " << content.size() << " bytes: " << content.substr(0, 40);
    return Text(32, '0');
}

// The update server: answers by URL, records every request and the cap it
// came with. A URL it does not serve gets no answer (a refused connection),
// and so do the first silentFor[url] requests for one it serves. A body past
// its cap is an answer refused, as the HTTP client makes it.
struct FakeServer {
    std::map<Text, std::pair<int, Bytes>> answers;
    std::map<Text, int> silentFor;
    std::vector<Text> requests;
    std::vector<size_t> caps;

    Bytes Get(const Text& url, size_t maxBytes, int* status) {
        requests.push_back(url);
        caps.push_back(maxBytes);
        const auto it = answers.find(url);
        if (it == answers.end() || silentFor[url]-- > 0) {
            if (status) *status = 0;  // connection refused
            return Bytes();
        }
        if (it->second.second.size() > maxBytes) {
            if (status) *status = kRefusedAnswerStatus;
            return Bytes();
        }
        if (status) *status = it->second.first;
        return it->second.second;
    }
    bool Requested(const Text& path) const {
        for (const Text& r : requests) {
            if (r == kOrigin + path) return true;
        }
        return false;
    }
    void Serve(const Text& path, const Bytes& body, int status = 200) { answers[kOrigin + path] = {status, body}; }

    // Publishes build cut into pieces of pieceSize below base (a channel's
    // or a staged folder; the list's lines are the same whatever the base);
    // returns the list lines.
    TextList Publish(const Bytes& build, size_t pieceSize, const Text& base = "") {
        TextList lines;
        Text list;
        for (size_t at = 0; at < build.size(); at += pieceSize) {
            const Bytes piece = build.substr(at, pieceSize);
            const Text line = "/files/" + KnownMd5(piece) + ".bin";
            Serve(base + line, piece);
            lines.push_back(line);
            list += line + "\r\n";
        }
        Serve(base + "/launcherversion.html", KnownMd5(build));
        Serve(base + "/launcherlist.html", list);
        return lines;
    }
};

// The 32 hex digits a cached piece's file name starts with
// ("C:/app/files/<digest>.bin"), read here without the code under test.
Text DigestInPieceName(const Text& path) { return path.substr(path.rfind('/') + 1, 32); }

struct Harness {
    FakeServer server;
    FakeFiles fs;
    std::vector<Text> statuses;
    std::vector<bool> retryStates;
    int hidden = 0, signalled = 0;
    std::vector<Bytes> replacedWith;
    bool replaceWorks = true;
    bool replaceFindsDiskFull = false;  // a refused replacement's cause: no room for the new build
    std::vector<Text> logged;
    std::vector<Text> reads;  // every file read, the running exe's included
    std::vector<int> pauses;

    Harness() { fs.files[kExeOnDisk] = FakeFile{kRunningBuild}; }

    UpdateEnvironment Env() {
        UpdateEnvironment env;
        env.updateOrigin = kOrigin;
        env.runDirectory = kRunDir;
        env.executableName = "tool.exe";
        env.HttpGet = [this](const Text& url, size_t maxBytes, int* status) {
            return server.Get(url, maxBytes, status);
        };
        env.FileExists = [this](const Text& p) { return fs.Exists(p); };
        env.ReadWholeFile = [this](const Text& p, Bytes& c) {
            reads.push_back(p);
            const auto it = fs.files.find(p);
            if (it != fs.files.end() && it->second.claimedSize) ADD_FAILURE() << "read whole, gigabytes and all: " << p;
            return fs.Read(p, c);
        };
        env.ReadFileUpTo = [this](const Text& p, size_t maxBytes, Bytes& c, bool* tooLarge) {
            reads.push_back(p);
            const auto it = fs.files.find(p);
            if (it != fs.files.end() && it->second.Size() > maxBytes) {
                if (tooLarge) *tooLarge = true;
                return false;
            }
            return fs.Read(p, c);
        };
        env.WriteFileAtomically = [this](const Text& p, const Bytes& c) {
            if (fs.Fails("write", p)) return false;  // whole or not at all: nothing left
            return fs.Write(p, c);
        };
        env.RemoveFile = [this](const Text& p) { return fs.Delete(p); };
        env.ListFiles = [this](const Text& dir) { return fs.List(dir); };
        env.SetStatus = [this](const Text& t) { statuses.push_back(t); };
        env.EnableRetry = [this](bool e) { retryStates.push_back(e); };
        env.HideWindow = [this] { ++hidden; };
        env.SignalUpToDate = [this] { ++signalled; };
        env.RandomInRange = [](int low, int high) {
            EXPECT_EQ(low, 1);
            EXPECT_EQ(high, 6);
            return 3;
        };
        env.ReplaceSelfAndRestart = [this](const Bytes& b, Text& whyNot, bool& diskFull) {
            replacedWith.push_back(b);
            if (!replaceWorks) {
                whyNot = replaceFindsDiskFull ? "not enough free space on the disk to stage the new build beside "
                                                "C:\\app\\tool.exe: 1048586 bytes needed, 4096 free"
                                              : "cannot remove C:\\app\\tool.exe.bak";
            }
            diskFull = !replaceWorks && replaceFindsDiskFull;
            return replaceWorks;
        };
        env.LogLine = [this](const Text& line) { logged.push_back(line); };
        env.Pause = [this](int ms) { pauses.push_back(ms); };
        return env;
    }
    UpdateOutcome Run() { return RunUpdateCheck(Env()); }

    // A build of two pieces on the server, with the given list.
    void ServeTwoPieces(const Text& lineA, const Bytes& a, const Text& lineB, const Bytes& b, const Text& list) {
        server.Serve("/launcherversion.html", KnownMd5(a + b));
        server.Serve("/launcherlist.html", list);
        server.Serve(lineA, a);
        server.Serve(lineB, b);
    }

    // A failed run shows the network error last and enables retry once.
    void ExpectFailedRun() const {
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), kNetworkErrorText);
        EXPECT_EQ(retryStates, std::vector<bool>{true});
        EXPECT_EQ(hidden + signalled, 0);
        EXPECT_TRUE(logged.empty()) << "a network or digest failure is no local obstacle";
    }
    std::vector<Text> ProgressLines() const {
        std::vector<Text> out;
        for (const Text& s : statuses) {
            if (s.rfind("已更新", 0) == 0) out.push_back(s);
        }
        return out;
    }
};

TEST(UpdateCheck, StatusTextsAreCodePage936) {
    EXPECT_STREQ(kCheckingText, "\xBC\xEC\xB2\xE9\xCA\xC7\xB7\xF1\xD3\xD0\xB8\xFC\xD0\xC2");
    EXPECT_STREQ(kFetchingListText, "\xBB\xF1\xC8\xA1\xB8\xFC\xD0\xC2\xC1\xD0\xB1\xED");
    EXPECT_STREQ(kNetworkErrorText, "\xCD\xF8\xC2\xE7\xD2\xEC\xB3\xA3,\xC7\xEB\xD6\xD8\xCA\xD4...");
}

TEST(UpdateCheck, VersionFileDecidesWhetherToUpdate) {
    const Text digest = KnownMd5(kRunningBuild);
    Text upper = digest;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        int status;
        Bytes body;
        bool upToDate;
        bool listRequested;
    };
    const Case cases[] = {
        {"equal digest", 200, digest, true, false},
        {"digest then NUL and junk", 200, digest + Bytes("\0junk", 5), true, false},
        {"upper-case digest", 200, upper, false, true},
        {"trailing CR LF", 200, digest + "\r\n", false, true},
        {"not found", 404, digest, false, false},
        {"empty body", 200, "", false, false},
        {"server down", 0, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.server.Publish(kRunningBuild, 4);  // the same build, so every piece is valid
        if (c.status) {
            h.server.Serve("/launcherversion.html", c.body, c.status);
        } else {
            h.server.answers.erase(kOrigin + "/launcherversion.html");
        }
        const UpdateOutcome outcome = h.Run();
        EXPECT_EQ(h.statuses.front(), kCheckingText);
        EXPECT_EQ(h.server.Requested("/launcherlist.html"), c.listRequested);
        if (c.upToDate) {
            EXPECT_EQ(outcome, UpdateOutcome::UpToDate);
            EXPECT_EQ(h.statuses, std::vector<Text>{kCheckingText});
            EXPECT_EQ(h.hidden, 1);
            EXPECT_EQ(h.signalled, 1);
            EXPECT_TRUE(h.retryStates.empty());
        } else {
            // A version text that is not the lower-case digest never matches
            // the joined pieces either: the update always fails at the end.
            EXPECT_EQ(outcome, UpdateOutcome::Failed);
            h.ExpectFailedRun();
            EXPECT_TRUE(h.replacedWith.empty());
        }
    }
}

TEST(UpdateCheck, DownloadsVerifiesCachesAndHandsOverTheBuild) {
    Harness h;
    const Bytes newBuild("new build with a \0 NUL inside", 29);
    const TextList lines = h.server.Publish(newBuild, 10);
    ASSERT_EQ(lines.size(), 3u);

    EXPECT_EQ(h.Run(), UpdateOutcome::Replaced);
    EXPECT_EQ(h.statuses, (std::vector<Text>{kCheckingText, kFetchingListText, "已更新:  33.33% ...",
                                             "已更新:  66.67% ...", "已更新:  100% ..."}));
    EXPECT_TRUE(h.retryStates.empty());
    EXPECT_EQ(h.replacedWith, std::vector<Bytes>{newBuild});
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(h.fs.ContentOf(kRunDir + lines[i]), newBuild.substr(i * 10, 10)) << "cache " << lines[i];
    }

    // A second run takes every piece from the cache.
    Harness again;
    again.server = h.server;
    again.server.requests.clear();
    again.fs = h.fs;
    EXPECT_EQ(again.Run(), UpdateOutcome::Replaced);
    EXPECT_EQ(again.server.requests.size(), 2u) << "version file and list only";
    EXPECT_EQ(again.replacedWith, std::vector<Bytes>{newBuild});
}

TEST(UpdateCheck, ListLinesAndProgress) {
    const Bytes a = "piece A", b = "piece B";
    const Text lineA = "/files/" + KnownMd5(a) + ".bin";
    const Text lineB = "/v1.2/" + KnownMd5(b) + ".bin";  // directory names may hold dots
    struct Case {
        const char* name;
        Text list;
        std::vector<Text> progress;
    };
    const std::vector<Case> cases = {
        {"final CR LF adds no line", lineA + "\r\n" + lineB + "\r\n", {"已更新:  50% ...", "已更新:  100% ..."}},
        {"no final CR LF", lineA + "\r\n" + lineB, {"已更新:  50% ...", "已更新:  100% ..."}},
        {"blank line counts but shows nothing", lineA + "\r\n\r\n" + lineB + "\r\n",
         {"已更新:  33.33% ...", "已更新:  100% ..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.ServeTwoPieces(lineA, a, lineB, b, c.list);
        EXPECT_EQ(h.Run(), UpdateOutcome::Replaced);
        EXPECT_EQ(h.ProgressLines(), c.progress);
        EXPECT_EQ(h.replacedWith, std::vector<Bytes>{a + b});
    }
}

TEST(UpdateCheck, FailuresShowTheNetworkErrorAndEnableRetry) {
    const Bytes a = "piece A", b = "piece B";
    const Text lineA = "/files/" + KnownMd5(a) + ".bin";
    const Text lineB = "/files/" + KnownMd5(b) + ".bin";
    struct Case {
        const char* name;
        void (*arrange)(Harness&, const Text& lineA, const Text& lineB);
        size_t progressShown;
    };
    const Case cases[] = {
        {"list not found", [](Harness& h, const Text&, const Text&) { h.server.Serve("/launcherlist.html", "", 404); }, 0},
        {"empty list", [](Harness& h, const Text&, const Text&) { h.server.Serve("/launcherlist.html", ""); }, 0},
        {"piece missing on the server",
         [](Harness& h, const Text&, const Text& lb) { h.server.Serve(lb, "404 page", 404); }, 1},
        {"piece altered on the server", [](Harness& h, const Text&, const Text& lb) { h.server.Serve(lb, "piece X"); },
         1},
        {"line without a dot, refused before the first piece",
         [](Harness& h, const Text& la, const Text&) {
             h.server.Serve("/launcherlist.html", la + "\r\n/files/nodot\r\n");
         },
         0},
        {"joined build does not match the version",
         [](Harness& h, const Text&, const Text&) { h.server.Serve("/launcherversion.html", KnownMd5("other")); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.ServeTwoPieces(lineA, a, lineB, b, lineA + "\r\n" + lineB + "\r\n");
        c.arrange(h, lineA, lineB);
        EXPECT_EQ(h.Run(), UpdateOutcome::Failed);
        h.ExpectFailedRun();
        EXPECT_EQ(h.ProgressLines().size(), c.progressShown);
        // Only verified pieces ever reach the cache.
        for (const auto& [path, file] : h.fs.files) {
            if (path == kExeOnDisk || path == kPieceRecord) continue;
            EXPECT_EQ(KnownMd5(file.content), DigestInPieceName(path)) << path;
        }
    }
}

// The version file is asked for again, after 1, 2 and 4 s, only while no
// answer at all comes (the network is not up yet); any answer is final, and
// so is a lost connection once the version file has arrived.
TEST(UpdateCheck, OnlyTheVersionFileIsAskedForAgainAndOnlyWhenNoAnswerCame) {
    const Text version = "/launcherversion.html";
    const Text list = "/launcherlist.html";
    struct Case {
        const char* name;
        Text path;       // the file that misbehaves
        int status;      // its answer once it answers (0: it never does)
        Bytes body;
        int silentFor;   // requests it leaves unanswered first
        UpdateOutcome outcome;
        size_t versionRequests;
        std::vector<int> pauses;
    };
    const Text current = KnownMd5(kRunningBuild);
    const Case cases[] = {
        {"answered at once", version, 200, current, 0, UpdateOutcome::UpToDate, 1, {}},
        {"answered the second time", version, 200, current, 1, UpdateOutcome::UpToDate, 2, {1000}},
        {"answered the fourth time", version, 200, current, 3, UpdateOutcome::UpToDate, 4, {1000, 2000, 4000}},
        {"never answered", version, 0, "", 0, UpdateOutcome::Failed, 4, {1000, 2000, 4000}},
        {"not found", version, 404, "", 0, UpdateOutcome::Failed, 1, {}},
        {"server error after a silence", version, 500, "", 1, UpdateOutcome::Failed, 2, {1000}},
        {"empty answer", version, 200, "", 0, UpdateOutcome::Failed, 1, {}},
        {"answer over its cap", version, 200, Text(kMaxVersionBytes + 1, 'x'), 0, UpdateOutcome::Failed, 1, {}},
        {"list never answered", list, 0, "", 0, UpdateOutcome::Failed, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.server.Publish("a newer build", 4);
        h.server.answers.erase(kOrigin + c.path);
        if (c.status != 0) h.server.Serve(c.path, c.body, c.status);
        h.server.silentFor[kOrigin + c.path] = c.silentFor;

        EXPECT_EQ(h.Run(), c.outcome);
        size_t versionRequests = 0, listRequests = 0;
        for (const Text& r : h.server.requests) {
            versionRequests += r == kOrigin + version ? 1 : 0;
            listRequests += r == kOrigin + list ? 1 : 0;
        }
        EXPECT_EQ(versionRequests, c.versionRequests);
        EXPECT_LE(listRequests, 1u);
        EXPECT_EQ(h.pauses, c.pauses);
        if (c.outcome == UpdateOutcome::Failed) {
            h.ExpectFailedRun();
            // The error shows only once the last try is over.
            EXPECT_EQ(std::count(h.statuses.begin(), h.statuses.end(), Text(kNetworkErrorText)), 1);
        }
    }
}

// A proxy that asks for credentials (407) is named in the status line
// wherever in the run it answers, the retry label is offered as for any
// failure, and its answer is final: nothing is asked for again.
TEST(UpdateCheck, AProxyAskingForCredentialsIsNamedNotTheNetwork) {
    const Bytes build = "a newer build";
    const struct {
        const char* name;
        const char* path;  // the request the proxy answers with 407; nullptr: a piece
    } cases[] = {
        {"the version file", "/launcherversion.html"},
        {"the list", "/launcherlist.html"},
        {"a piece", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const TextList lines = h.server.Publish(build, 4);
        h.server.Serve(c.path ? Text(c.path) : lines[1], "<html>Proxy Authentication Required</html>",
                       kProxyAuthenticationStatus);
        EXPECT_EQ(h.Run(), UpdateOutcome::Failed);
        ASSERT_FALSE(h.statuses.empty());
        EXPECT_EQ(h.statuses.back(), kProxyAuthenticationText);
        EXPECT_EQ(std::count(h.statuses.begin(), h.statuses.end(), Text(kNetworkErrorText)), 0);
        EXPECT_EQ(h.retryStates, std::vector<bool>{true});
        EXPECT_TRUE(h.pauses.empty());
        EXPECT_EQ(std::count(h.server.requests.begin(), h.server.requests.end(), h.server.requests.back()), 1);
        EXPECT_EQ(h.hidden + h.signalled, 0);
    }
    // Another failure after the proxy let the request through is the
    // network's again.
    Harness h;
    h.server.Publish(build, 4);
    h.server.Serve("/launcherlist.html", "", 404);
    EXPECT_EQ(h.Run(), UpdateOutcome::Failed);
    h.ExpectFailedRun();
}

// A local obstacle (a folder without write access, a full disk, a directory
// where a piece or the previous build would go, a read-only file) is met
// again by every retry: the running build goes on as a current one does, the
// main window opens, and the log says why.
TEST(UpdateCheck, LocalObstaclesKeepTheRunningBuildAndOpenTheMainWindow) {
    const Bytes a = "piece A", b = "piece B";
    const Text lineA = "/files/" + KnownMd5(a) + ".bin";
    const Text lineB = "/files/" + KnownMd5(b) + ".bin";
    struct Case {
        const char* name;
        void (*arrange)(Harness&, const Text& lineA, const Text& lineB);
        const char* logSays;
        size_t replacements;
        // What the status line says before the main window opens (a full
        // disk is something the user can mend); nothing else is said.
        const char* notice = nullptr;
    };
    const Case cases[] = {
        {"piece cannot be cached",
         [](Harness& h, const Text& la, const Text&) { h.fs.failing.insert("write " + kRunDir + la); },
         "cannot write C:\\app/files/", 0},
        {"a directory where a cached piece would be",
         [](Harness& h, const Text&, const Text& lb) { h.fs.directories.insert(kRunDir + lb); },
         "cannot read C:\\app/files/", 0},
        {"replacement refused by the files", [](Harness& h, const Text&, const Text&) { h.replaceWorks = false; },
         "cannot remove C:\\app\\tool.exe.bak", 1},
        {"no room on the disk for the new build",
         [](Harness& h, const Text&, const Text&) {
             h.replaceWorks = false;
             h.replaceFindsDiskFull = true;
         },
         "not enough free space on the disk to stage the new build beside C:\\app\\tool.exe: 1048586 bytes needed",
         1, kDiskFullText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.ServeTwoPieces(lineA, a, lineB, b, lineA + "\r\n" + lineB + "\r\n");
        c.arrange(h, lineA, lineB);
        EXPECT_EQ(h.Run(), UpdateOutcome::KeptRunning);
        EXPECT_EQ(h.hidden, 1);
        EXPECT_EQ(h.signalled, 1) << "the main window opens";
        EXPECT_TRUE(h.retryStates.empty()) << "no retry is offered";
        for (const Text& status : h.statuses) EXPECT_NE(status, kNetworkErrorText);
        EXPECT_EQ(h.replacedWith.size(), c.replacements);
        ASSERT_EQ(h.logged.size(), 1u);
        EXPECT_NE(h.logged[0].find(c.logSays), Text::npos) << h.logged[0];
        if (c.notice) {
            ASSERT_FALSE(h.statuses.empty());
            EXPECT_EQ(h.statuses.back(), c.notice);
            EXPECT_EQ(h.pauses, std::vector<int>{kSignatureNoticeMs}) << "the notice stays long enough to be read";
        } else {
            EXPECT_TRUE(h.pauses.empty());
        }
    }
}

TEST(UpdateCheck, AlteredCachedPieceIsDeletedThenFetchedAgain) {
    Harness h;
    const Bytes build = "abcdefghij";
    const TextList lines = h.server.Publish(build, 5);
    h.fs.files[kRunDir + lines[1]] = FakeFile{"XXXXX"};

    EXPECT_EQ(h.Run(), UpdateOutcome::Failed);
    h.ExpectFailedRun();
    EXPECT_FALSE(h.fs.Exists(kRunDir + lines[1]));
    EXPECT_FALSE(h.server.Requested(lines[1])) << "a cached piece is not downloaded in the same run";
    EXPECT_TRUE(h.replacedWith.empty());

    // Retry: the piece is downloaded, cached and the update goes through.
    h.statuses.clear();
    h.retryStates.clear();
    EXPECT_EQ(h.Run(), UpdateOutcome::Replaced);
    EXPECT_TRUE(h.server.Requested(lines[1]));
    EXPECT_EQ(h.fs.ContentOf(kRunDir + lines[1]), "fghij");
    EXPECT_EQ(h.replacedWith, std::vector<Bytes>{build});
}

// A file under a piece's name that is bigger than the build may be (planted:
// a sparse file of gigabytes costs its planter nothing) is never read into
// memory. Named like a piece, it is removed and fetched again, and the
// update goes through; when it cannot be removed, the running build goes on.
// A piece record of that size is not read either.
TEST(UpdateCheck, OversizedCachedFilesAreNeverRead) {
    const struct {
        const char* name;
        unsigned long long pieceSize, recordSize;
        bool removable;
        UpdateOutcome outcome;
    } cases[] = {
        {"a piece one byte over the build's cap", kMaxBuildBytes + 1, 0, true, UpdateOutcome::Replaced},
        {"a piece of 5 GiB", 5ull << 30, 0, true, UpdateOutcome::Replaced},
        {"a piece of 5 GiB that cannot be removed", 5ull << 30, 0, false, UpdateOutcome::KeptRunning},
        {"a piece record of 5 GiB", 0, 5ull << 30, true, UpdateOutcome::Replaced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const Bytes build = "abcdefghij";
        const TextList lines = h.server.Publish(build, 5);
        const Text planted = kRunDir + lines[1];
        if (c.pieceSize) {
            h.fs.files[planted] = FakeFile{"XXXXX"};
            h.fs.files[planted].claimedSize = c.pieceSize;
            if (!c.removable) h.fs.failing.insert("delete " + planted);
        }
        if (c.recordSize) {
            h.fs.files[kPieceRecord] = FakeFile{lines[0] + "\r\n"};
            h.fs.files[kPieceRecord].claimedSize = c.recordSize;
        }
        EXPECT_EQ(h.Run(), c.outcome);
        if (c.outcome == UpdateOutcome::Replaced) {
            EXPECT_EQ(h.replacedWith, std::vector<Bytes>{build});
            EXPECT_EQ(h.fs.ContentOf(planted), "fghij");
            EXPECT_TRUE(h.server.Requested(lines[1])) << "fetched again";
        } else {
            EXPECT_TRUE(h.replacedWith.empty());
            ASSERT_EQ(h.logged.size(), 1u);
            EXPECT_NE(h.logged[0].find(planted), Text::npos) << h.logged[0];
        }
    }
}

TEST(UpdateCheck, JoinMismatchKeepsTheCachedPieces) {
    Harness h;
    const TextList lines = h.server.Publish("0123456789", 5);
    h.server.Serve("/launcherversion.html", KnownMd5("something else"));
    EXPECT_EQ(h.Run(), UpdateOutcome::Failed);
    EXPECT_EQ(h.ProgressLines().back(), "已更新:  100% ...");
    for (const Text& line : lines) EXPECT_TRUE(h.fs.Exists(kRunDir + line)) << line;
}

TEST(UpdateCheck, ListLinesLeavingTheProgramDirectoryAreRefused) {
    const Bytes piece = "payload";
    const Text name = KnownMd5(piece) + ".bin";
    const Text unsafe[] = {
        "/../" + name,           "/files/../../" + name, "/C:/Windows/" + name, "//server/share/" + name,
        "/\\server\\" + name,    "files/" + name,        "/a:b/" + name,        "/..\\" + name,
        "/files/.../" + name,
    };
    for (const Text& line : unsafe) {
        SCOPED_TRACE(line);
        Harness h;
        h.server.Serve("/launcherversion.html", KnownMd5(piece + piece));
        // The bad line comes second: nothing is fetched or written even for the good first line.
        h.server.Serve("/launcherlist.html", "/files/" + name + "\r\n" + line + "\r\n");
        h.server.Serve("/files/" + name, piece);
        h.server.Serve(line, piece);
        EXPECT_EQ(h.Run(), UpdateOutcome::Failed);
        h.ExpectFailedRun();
        EXPECT_EQ(h.fs.files.size(), 1u) << "only the running exe";
        EXPECT_EQ(h.server.requests.size(), 2u) << "version file and list only";
    }
}

// A list line that names no piece refuses the whole list before any cached
// file is looked at: the user's own files beside the exe, and pieces that
// are cached with the wrong content, stay as they are.
std::map<Text, Bytes> Contents(const FakeFiles& fs) {
    std::map<Text, Bytes> out;
    for (const auto& [path, file] : fs.files) out[path] = file.content;
    return out;
}

TEST(UpdateCheck, ListNamingNoPieceTouchesNothing) {
    const Bytes piece = "payload";
    const Text good = "/files/" + KnownMd5(piece) + ".bin";
    const struct {
        const char* why;
        Text list;
    } cases[] = {
        {"user document", "/thesis.docx\r\n"},
        {"previous build", "/tool.exe.bak\r\n"},
        {"running build", "/tool.exe\r\n"},
        {"after a good line", good + "\r\n/thesis.docx\r\n"},
        {"text file in the cache folder", good + "\r\n/files/notes.txt\r\n"},
        {"upper-case digest", "/files/" + Text("0123456789ABCDEF0123456789ABCDEF") + ".bin\r\n"},
        {"line without an extension", "/files/" + KnownMd5(piece) + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Harness h;
        h.fs.files[kRunDir + "/thesis.docx"] = FakeFile{"my thesis"};
        h.fs.files[kRunDir + "/tool.exe.bak"] = FakeFile{"the previous build"};
        h.fs.files[kRunDir + "/files/notes.txt"] = FakeFile{"notes"};
        h.fs.files[kRunDir + "/files/0123456789ABCDEF0123456789ABCDEF.bin"] = FakeFile{"not that digest"};
        h.fs.files[kRunDir + "/files/" + KnownMd5(piece)] = FakeFile{"not that digest"};
        h.fs.files[kRunDir + good] = FakeFile{"cached, altered"};
        const std::map<Text, Bytes> before = Contents(h.fs);
        h.server.Serve("/launcherversion.html", KnownMd5(piece));
        h.server.Serve("/launcherlist.html", c.list);
        h.server.Serve(good, piece);

        EXPECT_EQ(h.Run(), UpdateOutcome::Failed);
        h.ExpectFailedRun();
        EXPECT_TRUE(h.ProgressLines().empty());
        EXPECT_EQ(h.reads, std::vector<Text>{kExeOnDisk}) << "only the running exe is read";
        EXPECT_EQ(h.server.requests.size(), 2u) << "version file and list only";
        EXPECT_TRUE(h.replacedWith.empty());
        EXPECT_EQ(Contents(h.fs), before) << "nothing deleted or written";
    }
}

// After an update the cache keeps the pieces of the new build and of the one
// it replaces, whose list was recorded when it was installed; older pieces
// in the cache's folders go. Nothing that is not named like a piece, and
// nothing outside the folders the lists name, is touched.
TEST(UpdateCheck, UpdateRemovesPiecesOfOlderBuilds) {
    const Text previous1 = "/files/" + KnownMd5("old 1") + ".bin", previous2 = "/files/" + KnownMd5("old 2") + ".bin";
    const Text older = "/files/" + KnownMd5("older") + ".bin";
    const Text previousList = previous1 + "\r\n" + previous2 + "\r\n";
    // Windows compares names without case: these are the same two pieces.
    const Text previousListInCapitals = "/Files/" + KnownMd5("old 1") + ".bin\r\n/FILES/" + KnownMd5("old 2") + ".BIN\r\n";
    const Text hostileRecord = "/thesis.docx\r\n" + previous1 + "\r\n/../up/" + KnownMd5("x") + ".bin\r\n";
    const Text untouched[] = {
        "/thesis.docx", "/tool.exe.bak", "/files/notes.txt", older + ".part",
        "/files/sub/" + KnownMd5("older") + ".bin",  // below a cache folder: not walked
        "/" + KnownMd5("older") + ".bin",            // a folder that no list names
    };
    const struct {
        const char* why;
        const Text* recordBefore;  // nullptr: no record
        bool buildMatches;
        std::vector<Text> removed;
        bool recordIsNewList;
    } cases[] = {
        {"record of the previous build", &previousList, true, {older}, true},
        {"record in other letter case", &previousListInCapitals, true, {older}, true},
        {"no record: nothing removed yet", nullptr, true, {}, true},
        {"record naming no piece is no record", &hostileRecord, true, {}, true},
        {"failed update removes nothing", &previousList, false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Harness h;
        const TextList lines = h.server.Publish("new build!", 5);
        const Text newList = lines[0] + "\r\n" + lines[1] + "\r\n";
        if (!c.buildMatches) h.server.Serve("/launcherversion.html", KnownMd5("another build"));
        for (const Text& p : {previous1, previous2, older}) h.fs.files[kRunDir + p] = FakeFile{"cached"};
        h.fs.files[kRunDir + lines[0]] = FakeFile{"new b"};
        for (const Text& p : untouched) h.fs.files[kRunDir + p] = FakeFile{"the user's"};
        if (c.recordBefore) h.fs.files[kPieceRecord] = FakeFile{*c.recordBefore};
        std::map<Text, Bytes> expected = Contents(h.fs);

        EXPECT_EQ(h.Run(), c.buildMatches ? UpdateOutcome::Replaced : UpdateOutcome::Failed);
        for (const Text& p : c.removed) expected.erase(kRunDir + p);
        expected[kRunDir + lines[1]] = "uild!";
        if (c.recordIsNewList) expected[kPieceRecord] = newList;
        EXPECT_EQ(Contents(h.fs), expected);
    }
}

// What a server can make a run hold, each cap at its edge: at the cap the run
// goes through, one byte or line past it fails like a network error before
// more is fetched, read or held.
TEST(UpdateCheck, CapsOnWhatTheServerSends) {
    const Bytes mib(size_t(1) << 20, 'm');  // kMaxBuildBytes / 1 MiB of these fill a build
    const Text mibLine = "/files/" + KnownMd5(mib) + ".bin";
    const Text byteLine = "/files/" + KnownMd5("b") + ".bin";
    // count lines naming the piece "b", each padded by its folder name to
    // width bytes with its CR LF.
    const auto byteLines = [](size_t count, size_t width) {
        const Text line = "/" + Text(width - 40, 'd') + "/" + KnownMd5("b") + ".bin\r\n";
        Text list;
        for (size_t i = 0; i < count; ++i) list += line;
        return list;
    };
    Text fullList;
    for (size_t i = 0; i < kMaxBuildBytes / mib.size(); ++i) fullList += mibLine + "\r\n";
    const Text paddedVersion = KnownMd5(kRunningBuild) + Text(1, '\0');
    struct Case {
        const char* name;
        Text version;  // empty: the digest of the pieces the list names
        Text list;
        bool byteCached;  // "b" already in the cache wherever the list names it
        UpdateOutcome outcome;
        size_t lastCap;  // the cap of the last request
        bool refusedBeforePieces;
    };
    const Case cases[] = {
        {"version text at its cap", paddedVersion + Text(kMaxVersionBytes - 33, 'x'), "", false,
         UpdateOutcome::UpToDate, kMaxVersionBytes, true},
        {"version text one byte over", paddedVersion + Text(kMaxVersionBytes - 32, 'x'), "", false,
         UpdateOutcome::Failed, kMaxVersionBytes, true},
        {"list at its line cap", "", byteLines(kMaxListLines, 45), true, UpdateOutcome::Replaced, kMaxListBytes,
         false},
        {"list one line over", "", byteLines(kMaxListLines + 1, 45), true, UpdateOutcome::Failed, kMaxListBytes,
         true},
        {"list at its byte cap", "", byteLines(kMaxListBytes / 512, 512), true, UpdateOutcome::Replaced,
         kMaxListBytes, false},
        {"list one byte over", "", byteLines(1, 513) + byteLines(kMaxListBytes / 512 - 1, 512), true,
         UpdateOutcome::Failed, kMaxListBytes, true},
        {"build at its cap", "", fullList, false, UpdateOutcome::Replaced, kMaxBuildBytes, false},
        // The piece that does not fit is asked for with no room left.
        {"build one byte over, the last piece fetched", "", fullList + byteLine, false, UpdateOutcome::Failed, 0,
         false},
        // A cached piece with no room left is no piece of this build: it is
        // removed unread and asked for with no room left.
        {"build one byte over, the last piece cached", "", fullList + byteLine, true, UpdateOutcome::Failed, 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        Bytes build;
        for (const Text& line : SplitText(c.list, "\r\n")) {
            build += line == mibLine ? mib : Bytes("b");
            if (line == mibLine) continue;
            h.server.Serve(line, "b");
            if (c.byteCached) h.fs.files[kRunDir + line] = FakeFile{"b"};
        }
        h.server.Serve(mibLine, mib);
        h.server.Serve("/launcherversion.html", c.version.empty() ? KnownMd5(build) : c.version);
        h.server.Serve("/launcherlist.html", c.list);

        EXPECT_EQ(h.Run(), c.outcome);
        EXPECT_EQ(h.server.caps.back(), c.lastCap);
        if (c.refusedBeforePieces) {
            EXPECT_EQ(h.reads, std::vector<Text>{kExeOnDisk}) << "no piece read";
        }
        if (c.outcome == UpdateOutcome::Failed) {
            h.ExpectFailedRun();
            EXPECT_TRUE(h.replacedWith.empty());
        }
        if (c.outcome == UpdateOutcome::Replaced) {
            ASSERT_EQ(h.replacedWith.size(), 1u);
            EXPECT_TRUE(h.replacedWith[0] == build);
        }
    }
}

TEST(UpdateCheck, ExpectedDigestOfLine) {
    const std::pair<Text, Text> cases[] = {
        {"/files/abc.bin", "abc"},
        {"/v1.2/abc.bin", "abc"},
        {"/abc", ""},         // no dot
        {"abc.bin", ""},      // no slash before the dot
        {"/a/.bin", "a/"},    // a "/" right before the dot is skipped
        {"/files/a.b.bin", "a.b"},
    };
    for (const auto& [line, digest] : cases) EXPECT_EQ(ExpectedDigestOfLine(line), digest) << line;
}

// A build made with a vendor key. The cryptography is the platform's (CNG in
// the program, OpenSSL in the publishing tool's tests); here a stand-in hash
// and signature, deterministic and changed by any byte of their input, test
// what the check compares and in which order.
Text FakeSha256(const Bytes& data) { return Md5Hex(data) + Md5Hex("second half" + data); }
Bytes FakeSign(const Bytes& message) {
    Bytes r;
    BytesOfHex(FakeSha256("vendor key" + message), r);
    return r;  // 32 bytes; twice makes r || s
}
Bytes FakeSignature(const Bytes& message) { return FakeSign(message) + FakeSign("s" + message); }

struct KeyedHarness;

// The gate with the stand-in cryptography, and the records and the clock in
// the harness.
class FakeGate : public SignedReleaseGate {
public:
    FakeGate(KeyedHarness& h, uint64_t buildRelease) : SignedReleaseGate(buildRelease), h_(h) {}

protected:
    Text Sha256Hex(const Bytes& data) override { return FakeSha256(data); }
    bool VerifyVendorSignature(const Bytes& message, const Bytes& signature) override;
    ReleaseRecords ReadReleaseRecords() override;
    ReleasePlaces ReadReleasePlaces() override;
    void RecordAcceptedRelease(uint64_t release) override;
    void RecordAcceptedReleaseFrom(uint64_t release, const Text& base) override;
    bool MachineNumber(uint64_t& number) override;
    uint64_t NowUtcSeconds() override;

private:
    KeyedHarness& h_;
};

const uint64_t kNow = 1767225600;  // 2026-01-01
const uint64_t kThirtyDays = 30 * kSecondsPerDay;

struct KeyedHarness : Harness {
    uint64_t buildRelease = 0;  // the running build's own number
    ReleaseRecords records;     // the machine's and the user's
    ReleasePlaces places;       // where each was taken
    uint64_t now = kNow;
    std::vector<uint64_t> recorded;
    std::vector<Text> recordedFrom;  // the base noted with each recorded release
    std::vector<Bytes> verifiedMessages;
    std::vector<int> pauses;
    bool hasMachineNumber = true;
    uint64_t machineNumber = 1;

    // No rollout is the normal state: the statement is not found.
    KeyedHarness() { server.Serve("/launcherrollout.html", "", 404); }

    UpdateEnvironment KeyedEnv() {
        UpdateEnvironment env = Env();
        env.releaseGate = std::make_shared<FakeGate>(*this, buildRelease);
        env.Pause = [this](int ms) { pauses.push_back(ms); };
        return env;
    }
    UpdateOutcome RunKeyed() { return RunUpdateCheck(KeyedEnv()); }

    // Publishes build in pieces with a statement for it, good for thirty
    // days; returns the statement, which a case may alter and sign again
    // with Sign.
    ReleaseStatement PublishSigned(const Bytes& build, size_t pieceSize, uint64_t release, const Text& base = "") {
        server.Publish(build, pieceSize, base);
        ReleaseStatement st;
        st.release = release;
        st.expires = kNow + kThirtyDays;
        st.versionText = KnownMd5(build);
        st.listSha256 = FakeSha256(server.answers[kOrigin + base + "/launcherlist.html"].second);
        st.buildSha256 = FakeSha256(build);
        st.size = build.size();
        Sign(st, base);
        return st;
    }
    void Sign(const ReleaseStatement& st, const Text& base = "") {
        server.Serve(base + "/launchersign.html", SignedStatementText(st, FakeSignature(StatementBody(st))));
    }
    // The running build, published below base with the vendor's statement
    // for release (its pieces are not needed: nothing fetches them).
    void ServeRunningSigned(uint64_t release, const Text& base = "") {
        server.Serve(base + "/launcherversion.html", KnownMd5(kRunningBuild));
        ReleaseStatement st;
        st.release = release;
        st.expires = kNow + kThirtyDays;
        st.versionText = KnownMd5(kRunningBuild);
        st.listSha256 = FakeSha256("list");
        st.buildSha256 = FakeSha256(kRunningBuild);
        st.size = kRunningBuild.size();
        Sign(st, base);
    }
    // A rollout statement below base, signed with the stand-in key.
    RolloutStatement ServeRollout(uint64_t release, const Text& versionText, unsigned percent,
                                  const Text& base = "", uint64_t expires = kNow + kThirtyDays) {
        RolloutStatement st;
        st.release = release;
        st.expires = expires;
        st.versionText = versionText;
        st.percent = percent;
        server.Serve(base + "/launcherrollout.html",
                     SignedRolloutStatementText(st, FakeSignature(RolloutStatementBody(st))));
        return st;
    }
    void ExpectNoPieceFetchedOrWritten() const {
        EXPECT_TRUE(replacedWith.empty());
        EXPECT_TRUE(recorded.empty());
        EXPECT_TRUE(ProgressLines().empty());
        for (const Text& r : server.requests) EXPECT_EQ(r.find("/files/"), Text::npos) << r;
        EXPECT_EQ(fs.files.size(), 1u) << "only the running exe";
    }
    // Refused like a network error, with no piece fetched or written and
    // nothing recorded.
    void ExpectRefusedBeforePieces() const {
        ExpectFailedRun();
        ExpectNoPieceFetchedOrWritten();
    }
    // The server no longer vouches: nothing installed, the notice shown for
    // a while and logged, no retry, and the main window opens.
    void ExpectSignatureOutOfDate() const {
        ExpectNoPieceFetchedOrWritten();
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), kSignatureOutOfDateText);
        EXPECT_EQ(pauses, std::vector<int>{kSignatureNoticeMs});
        EXPECT_TRUE(retryStates.empty());
        EXPECT_EQ(hidden, 1);
        EXPECT_EQ(signalled, 1);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("the update server's signature is out of date"), Text::npos) << logged[0];
    }
};

bool FakeGate::VerifyVendorSignature(const Bytes& message, const Bytes& signature) {
    h_.verifiedMessages.push_back(message);
    return signature == FakeSignature(message);
}
ReleaseRecords FakeGate::ReadReleaseRecords() { return h_.records; }
ReleasePlaces FakeGate::ReadReleasePlaces() { return h_.places; }
// The gate notes where each release was taken: a record raised without its
// place shows as one.
void FakeGate::RecordAcceptedRelease(uint64_t release) {
    h_.recorded.push_back(release);
    h_.recordedFrom.push_back("(no place)");
}
void FakeGate::RecordAcceptedReleaseFrom(uint64_t release, const Text& base) {
    h_.recorded.push_back(release);
    h_.recordedFrom.push_back(base);
}
bool FakeGate::MachineNumber(uint64_t& number) {
    number = h_.machineNumber;
    return h_.hasMachineNumber;
}
uint64_t FakeGate::NowUtcSeconds() { return h_.now; }

const Bytes kSignedBuild("a signed build \0 with a NUL", 27);

TEST(SignedUpdate, StatusTextIsCodePage936) {
    EXPECT_STREQ(kSignatureOutOfDateText,
                 "\xB8\xFC\xD0\xC2\xB7\xFE\xCE\xF1\xC6\xF7\xB5\xC4\xC7\xA9\xC3\xFB\xD2\xD1\xB9\xFD\xC6\xDA");
}

// The floor is the highest of the build's own number and the two records;
// none of them can pull it down.
TEST(SignedUpdate, ReleaseFloor) {
    const struct {
        uint64_t build, machine, user, floor;
    } cases[] = {
        {0, 0, 0, 0}, {5, 0, 0, 5}, {5, 3, 4, 5}, {5, 7, 0, 7}, {5, 0, 9, 9}, {1, 8, 6, 8},
        {UINT64_MAX, 0, 0, UINT64_MAX},
        // The user's record only raises the floor, and past the cap, where
        // no release can follow it, it does not count.
        {5, 0, kMaxRelease, kMaxRelease}, {5, 0, kMaxRelease + 1, 5}, {5, 7, UINT64_MAX, 7}, {0, 0, UINT64_MAX, 0},
    };
    for (const auto& c : cases) {
        ReleaseRecords records;
        records.machine = c.machine;
        records.user = c.user;
        EXPECT_EQ(ReleaseFloor(c.build, records), c.floor) << c.build << " " << c.machine << " " << c.user;
    }
}

TEST(SignedUpdate, InstallsAVendorSignedBuildAndRecordsItsRelease) {
    KeyedHarness h;
    h.buildRelease = 5;
    h.records.user = 6;
    const ReleaseStatement st = h.PublishSigned(kSignedBuild, 10, 7);
    EXPECT_EQ(h.RunKeyed(), UpdateOutcome::Replaced);
    EXPECT_EQ(h.replacedWith, std::vector<Bytes>{kSignedBuild});
    EXPECT_EQ(h.recorded, std::vector<uint64_t>{7});
    EXPECT_EQ(h.recordedFrom, std::vector<Text>{""}) << "taken from the default channel";
    EXPECT_EQ(h.verifiedMessages, std::vector<Bytes>{StatementBody(st)});
    EXPECT_TRUE(h.pauses.empty());
    // The rollout statement (not found: no rollout) and then the release
    // statement are asked for before the list, each capped.
    ASSERT_GE(h.server.requests.size(), 4u);
    EXPECT_EQ(h.server.requests[1], kOrigin + "/launcherrollout.html");
    EXPECT_EQ(h.server.caps[1], kMaxStatementBytes);
    EXPECT_EQ(h.server.requests[2], kOrigin + "/launchersign.html");
    EXPECT_EQ(h.server.caps[2], kMaxStatementBytes);
    EXPECT_EQ(h.server.requests[3], kOrigin + "/launcherlist.html");
    EXPECT_TRUE(h.logged.empty()) << "no rollout is no news";
}

// A version file naming the running build is believed only with the
// vendor's unexpired statement for it: a server that keeps serving the files
// of this build (say one with a known fault) would otherwise keep the client
// on it for ever. A stale or missing statement is reported and the program
// goes on; a forged one, or a signed one below the floor, fails like a
// network error.
TEST(SignedUpdate, TheRunningBuildIsCurrentOnlyWhileAnUnexpiredStatementNamesIt) {
    enum Expect { Current, OutOfDate, Refused };
    struct Case {
        const char* name;
        void (*alter)(ReleaseStatement&);
        uint64_t machineRecord;
        Expect expect;
        int status;  // of the statement's answer
        const char* body;  // served instead of the signed statement when set
    };
    const Case cases[] = {
        {"signed and unexpired", [](ReleaseStatement&) {}, 0, Current, 200, nullptr},
        {"a second before it expires", [](ReleaseStatement& s) { s.expires = kNow + 1; }, 0, Current, 200, nullptr},
        {"the machine's record is this release", [](ReleaseStatement&) {}, 5, Current, 200, nullptr},
        {"expired now", [](ReleaseStatement& s) { s.expires = kNow; }, 0, OutOfDate, 200, nullptr},
        {"expired long ago", [](ReleaseStatement& s) { s.expires = 1; }, 0, OutOfDate, 200, nullptr},
        {"expires absurdly far ahead", [](ReleaseStatement& s) { s.expires = kNow + kMaxVouchedAheadSeconds + 1; },
         0, OutOfDate, 200, nullptr},
        {"names another version", [](ReleaseStatement& s) { s.versionText = KnownMd5("newer"); }, 0, OutOfDate, 200,
         nullptr},
        {"not found", [](ReleaseStatement&) {}, 0, OutOfDate, 404, nullptr},
        {"empty", [](ReleaseStatement&) {}, 0, OutOfDate, 200, ""},
        {"the form without an expiry", [](ReleaseStatement&) {}, 0, OutOfDate, 200, "DAdude release 1\nrelease 5\n"},
        {"below the machine's record", [](ReleaseStatement&) {}, 6, Refused, 200, nullptr},
        {"below the machine's record and expired", [](ReleaseStatement& s) { s.expires = kNow; }, 6, OutOfDate, 200,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedHarness h;
        h.buildRelease = 5;
        h.records.machine = c.machineRecord;
        h.server.Serve("/launcherversion.html", KnownMd5(kRunningBuild));
        ReleaseStatement st;
        st.release = 5;
        st.expires = kNow + kThirtyDays;
        st.versionText = KnownMd5(kRunningBuild);
        st.listSha256 = FakeSha256("list");
        st.buildSha256 = FakeSha256(kRunningBuild);
        st.size = kRunningBuild.size();
        c.alter(st);
        h.Sign(st);
        if (c.body) h.server.Serve("/launchersign.html", c.body, c.status);
        if (c.status != 200) h.server.Serve("/launchersign.html", "", c.status);
        const UpdateOutcome outcome = h.RunKeyed();
        EXPECT_TRUE(h.server.Requested("/launchersign.html"));
        EXPECT_FALSE(h.server.Requested("/launcherlist.html"));
        switch (c.expect) {
        case Current:
            EXPECT_EQ(outcome, UpdateOutcome::UpToDate);
            EXPECT_EQ(h.recorded, std::vector<uint64_t>{5}) << "the records rise to the release taken";
            EXPECT_EQ(h.hidden + h.signalled, 2);
            EXPECT_TRUE(h.logged.empty());
            EXPECT_TRUE(h.pauses.empty());
            break;
        case OutOfDate:
            EXPECT_EQ(outcome, UpdateOutcome::SignatureOutOfDate);
            h.ExpectSignatureOutOfDate();
            break;
        case Refused:
            EXPECT_EQ(outcome, UpdateOutcome::Failed);
            h.ExpectRefusedBeforePieces();
            break;
        }
    }
    // A forged signature over an unexpired statement naming this build.
    KeyedHarness h;
    h.server.Serve("/launcherversion.html", KnownMd5(kRunningBuild));
    ReleaseStatement st;
    st.release = 5;
    st.expires = kNow + kThirtyDays;
    st.versionText = KnownMd5(kRunningBuild);
    st.listSha256 = st.buildSha256 = FakeSha256("x");
    st.size = 1;
    h.server.Serve("/launchersign.html", SignedStatementText(st, Bytes(64, '\x01')));
    EXPECT_EQ(h.RunKeyed(), UpdateOutcome::Failed);
    h.ExpectRefusedBeforePieces();
}

// Signed by the vendor but not for what the server offers, below the floor
// (the running build's own number, the machine's or the user's record), or
// out of date.
TEST(SignedUpdate, StatementMustMatchWhatIsServed) {
    struct Case {
        const char* name;
        void (*alter)(ReleaseStatement&);
        uint64_t buildRelease;
        ReleaseRecords records;
        UpdateOutcome outcome;
        bool refusedBeforePieces;
    };
    const ReleaseRecords none, user7 = {0, 7}, user8 = {0, 8}, machine8 = {8, 0};
    const Case cases[] = {
        {"as published", [](ReleaseStatement&) {}, 0, none, UpdateOutcome::Replaced, false},
        {"same release as the accepted one", [](ReleaseStatement&) {}, 0, user7, UpdateOutcome::Replaced, false},
        {"same release as the running build", [](ReleaseStatement&) {}, 7, none, UpdateOutcome::Replaced, false},
        {"downgrade below the user's record", [](ReleaseStatement&) {}, 0, user8, UpdateOutcome::Failed, true},
        // A new profile (or a deleted HKCU key) has no record of its own.
        {"downgrade below the machine's record, the user's gone", [](ReleaseStatement&) {}, 0, machine8,
         UpdateOutcome::Failed, true},
        {"downgrade below the running build, nothing recorded", [](ReleaseStatement&) {}, 8, none,
         UpdateOutcome::Failed, true},
        {"another version", [](ReleaseStatement& s) { s.versionText = KnownMd5("other"); }, 0, none,
         UpdateOutcome::Failed, true},
        {"another list", [](ReleaseStatement& s) { s.listSha256 = FakeSha256("other"); }, 0, none,
         UpdateOutcome::Failed, true},
        {"another build", [](ReleaseStatement& s) { s.buildSha256 = FakeSha256("other"); }, 0, none,
         UpdateOutcome::Failed, false},
        // The last piece does not fit in the signed size: the ones before it
        // are cached, as verified pieces are.
        {"a smaller size", [](ReleaseStatement& s) { s.size -= 1; }, 0, none, UpdateOutcome::Failed, false},
        {"a larger size", [](ReleaseStatement& s) { s.size += 1; }, 0, none, UpdateOutcome::Failed, false},
        {"a size past the build cap", [](ReleaseStatement& s) { s.size = kMaxBuildBytes + 1; }, 0, none,
         UpdateOutcome::Failed, true},
        {"expired", [](ReleaseStatement& s) { s.expires = kNow; }, 0, none, UpdateOutcome::SignatureOutOfDate, true},
        {"expires absurdly far ahead", [](ReleaseStatement& s) { s.expires = UINT64_MAX; }, 0, none,
         UpdateOutcome::SignatureOutOfDate, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedHarness h;
        h.buildRelease = c.buildRelease;
        h.records = c.records;
        ReleaseStatement st = h.PublishSigned(kSignedBuild, 10, 7);
        c.alter(st);
        h.Sign(st);
        EXPECT_EQ(h.RunKeyed(), c.outcome);
        if (c.outcome == UpdateOutcome::Replaced) {
            EXPECT_EQ(h.replacedWith, std::vector<Bytes>{kSignedBuild});
            EXPECT_EQ(h.recorded, std::vector<uint64_t>{7});
            continue;
        }
        if (c.outcome == UpdateOutcome::SignatureOutOfDate) {
            h.ExpectSignatureOutOfDate();
            EXPECT_NE(h.logged[0].find("the offered update is not installed"), Text::npos) << h.logged[0];
            continue;
        }
        if (c.refusedBeforePieces) {
            h.ExpectRefusedBeforePieces();
            continue;
        }
        h.ExpectFailedRun();
        EXPECT_TRUE(h.replacedWith.empty());
        EXPECT_TRUE(h.recorded.empty());
        for (const auto& [path, file] : h.fs.files) {
            if (path == kExeOnDisk) continue;
            EXPECT_EQ(KnownMd5(file.content), DigestInPieceName(path)) << path;
        }
        // Pieces that match their names but not the signed build are not
        // kept for the next run.
        if (c.name == std::string("another build") || c.name == std::string("a larger size")) {
            EXPECT_EQ(h.fs.files.size(), 1u) << "only the running exe";
        }
    }
}

// Release numbers a sound publication never gives, in the statement or in
// the records: past 2^53, or more than 1000 above the floor kept (the
// build's own number and the records). Such a number, taken, would raise the
// floor above every later release; in a record (the user's is anybody's to
// write) it would refuse every statement. Either way nothing is installed,
// the log says why, and the main window opens: no retry gets past it.
TEST(SignedUpdate, ReleasesNoPublicationGivesAreNotTakenAndNeverTrapTheUser) {
    enum Expect { Taken, OutOfDate, Refused };
    const struct {
        const char* name;
        uint64_t buildRelease;
        ReleaseRecords records;
        uint64_t release;  // signed
        Expect expect;
        const char* why;  // in the log line
    } cases[] = {
        {"the cap itself", 0, {0, 0}, kMaxRelease, Taken, ""},
        {"past the cap", 0, {0, 0}, kMaxRelease + 1, OutOfDate, "release 9007199254740993 is past the cap"},
        {"the widest number", 0, {0, 0}, UINT64_MAX, OutOfDate, "is past the cap 9007199254740992"},
        {"1000 above the build", 5, {0, 0}, 1005, Taken, ""},
        {"1001 above the build", 5, {0, 0}, 1006, OutOfDate, "release 1006 is more than 1000 above 5"},
        {"1001 above the machine's record", 5, {20, 0}, 1021, OutOfDate, "release 1021 is more than 1000 above 20"},
        {"1001 above the user's record", 5, {0, 900}, 1901, OutOfDate, "release 1901 is more than 1000 above 900"},
        {"the user's record 1000 above the build", 5, {0, 1005}, 1005, Taken, ""},
        {"the user's record at the widest number", 5, {0, UINT64_MAX}, 7, OutOfDate,
         "the user's record of the accepted release is above any release this build can believe: release "
         "18446744073709551615 is past the cap"},
        {"the user's record past the cap", 5, {0, kMaxRelease + 1}, 7, OutOfDate, "the user's record"},
        {"the user's record 1001 above the build", 5, {0, 1006}, 7, OutOfDate,
         "the user's record of the accepted release is above any release this build can believe: release 1006 is "
         "more than 1000 above 5"},
        {"the user's record 1001 above the machine's", 5, {8, 1009}, 9, OutOfDate, "above 8"},
        {"the machine's record past the cap", 5, {UINT64_MAX, 0}, 7, OutOfDate, "the machine's record"},
        // A believable record still refuses an older release: a replay.
        {"below a believable user's record", 5, {0, 1005}, 7, Refused, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedHarness h;
        h.buildRelease = c.buildRelease;
        h.records = c.records;
        h.PublishSigned(kSignedBuild, 10, c.release);
        const UpdateOutcome outcome = h.RunKeyed();
        switch (c.expect) {
        case Taken:
            EXPECT_EQ(outcome, UpdateOutcome::Replaced);
            EXPECT_EQ(h.recorded, std::vector<uint64_t>{c.release});
            break;
        case OutOfDate:
            EXPECT_EQ(outcome, UpdateOutcome::SignatureOutOfDate);
            h.ExpectSignatureOutOfDate();
            if (!h.logged.empty()) {
                EXPECT_NE(h.logged[0].find(c.why), Text::npos) << h.logged[0];
            }
            break;
        case Refused:
            EXPECT_EQ(outcome, UpdateOutcome::Failed);
            h.ExpectRefusedBeforePieces();
            break;
        }
    }
    // The running build, named by an unexpired statement, with the user's
    // record at 2^64-1: believed current would need a release no statement
    // can carry; the program goes on to its main window.
    KeyedHarness h;
    h.buildRelease = 5;
    h.records.user = UINT64_MAX;
    h.server.Serve("/launcherversion.html", KnownMd5(kRunningBuild));
    ReleaseStatement st;
    st.release = 5;
    st.expires = kNow + kThirtyDays;
    st.versionText = KnownMd5(kRunningBuild);
    st.listSha256 = FakeSha256("list");
    st.buildSha256 = FakeSha256(kRunningBuild);
    st.size = kRunningBuild.size();
    h.Sign(st);
    EXPECT_EQ(h.RunKeyed(), UpdateOutcome::SignatureOutOfDate);
    h.ExpectSignatureOutOfDate();
    ASSERT_FALSE(h.logged.empty());
    EXPECT_NE(h.logged[0].find("the user's record"), Text::npos) << h.logged[0];
    EXPECT_NE(h.logged[0].find("the running build goes on"), Text::npos) << h.logged[0];
}

// Whoever sits between the user and the server changes any one byte: of the
// statement, of the list (its lines still naming real pieces or not), or
// serves no statement at all. Nothing is installed: a forged statement or
// list fails like a network error; one that no longer reads as a statement
// (or none) is an out-of-date signature, which never locks the user out.
TEST(SignedUpdate, EverySingleByteChangeIsRefused) {
    KeyedHarness base;
    base.PublishSigned(kSignedBuild, 10, 7);
    const Bytes statement = base.server.answers[kOrigin + "/launchersign.html"].second;
    const Bytes list = base.server.answers[kOrigin + "/launcherlist.html"].second;
    struct Target {
        const char* path;
        Bytes original;
    };
    for (const Target& t : {Target{"/launchersign.html", statement}, Target{"/launcherlist.html", list}}) {
        for (size_t i = 0; i < t.original.size(); ++i) {
            for (const unsigned char flip : {0x01, 0x20, 0x80}) {
                SCOPED_TRACE(std::string(t.path) + " byte " + std::to_string(i) + " ^ " + std::to_string(flip));
                KeyedHarness h;
                h.server = base.server;
                Bytes altered = t.original;
                altered[i] = static_cast<char>(altered[i] ^ flip);
                h.server.Serve(t.path, altered);
                const UpdateOutcome outcome = h.RunKeyed();
                ReleaseStatement parsed;
                Bytes signedPart, signature;
                if (outcome == UpdateOutcome::SignatureOutOfDate) {
                    EXPECT_FALSE(ParseSignedStatement(altered, parsed, signedPart, signature))
                        << "only a statement that cannot be read is out of date";
                    h.ExpectSignatureOutOfDate();
                } else {
                    EXPECT_EQ(outcome, UpdateOutcome::Failed);
                    h.ExpectRefusedBeforePieces();
                }
            }
        }
    }
    const std::pair<const char*, int> missing[] = {{"not found", 404}, {"empty", 200}};
    for (const auto& [name, status] : missing) {
        SCOPED_TRACE(name);
        KeyedHarness h;
        h.server = base.server;
        h.server.Serve("/launchersign.html", "", status);
        EXPECT_EQ(h.RunKeyed(), UpdateOutcome::SignatureOutOfDate);
        h.ExpectSignatureOutOfDate();
    }
}

// Another build served with consistent MD5 names and version, beside the
// statement of the build before: refused before any of it is fetched.
TEST(SignedUpdate, AnotherBuildUnderAnOldStatementIsRefused) {
    KeyedHarness h;
    h.PublishSigned(kSignedBuild, 10, 7);
    const Bytes oldStatement = h.server.answers[kOrigin + "/launchersign.html"].second;
    h.server.Publish("a build the vendor never signed", 10);
    h.server.Serve("/launchersign.html", oldStatement);
    EXPECT_EQ(h.RunKeyed(), UpdateOutcome::Failed);
    h.ExpectRefusedBeforePieces();
}

// A build made without a key behaves as before and never asks for the
// statement, whatever the server has there.
TEST(SignedUpdate, BuildWithoutAKeyIgnoresTheStatement) {
    const Bytes statements[] = {"", "garbage", SignedStatementText(ReleaseStatement(), Bytes(64, 'x'))};
    for (const Bytes& statement : statements) {
        Harness h;
        h.server.Publish(kSignedBuild, 10);
        h.server.Serve("/launchersign.html", statement);
        EXPECT_EQ(h.Run(), UpdateOutcome::Replaced);
        EXPECT_EQ(h.replacedWith, std::vector<Bytes>{kSignedBuild});
        EXPECT_FALSE(h.server.Requested("/launchersign.html"));
    }
}

// Every file of the check is read below the channel's base, and below its
// staged folder when the PC is in a rollout; the pieces are cached at the
// same path whatever the base. The requests are listed in full, in order.
TEST(UpdateChannel, EveryRequestGoesBelowTheBase) {
    const Text pieceA = "/files/" + KnownMd5("a signed b") + ".bin";
    const Text pieceB = "/files/" + KnownMd5(Bytes("uild \0 wit", 10)) + ".bin";
    const Text pieceC = "/files/" + KnownMd5("h a NUL") + ".bin";
    const struct {
        const char* name;
        bool keyed;
        Text base;         // the channel's
        Text publishedAt;  // where the new build is
        bool rollout;      // a rollout statement at 100 % below the channel's base
        std::vector<Text> requests;
        Text recordedFrom;
    } cases[] = {
        {"no key, default channel", false, "", "", false,
         {"/launcherversion.html", "/launcherlist.html", pieceA, pieceB, pieceC}, ""},
        {"no key, beta", false, "/beta", "/beta", false,
         {"/beta/launcherversion.html", "/beta/launcherlist.html", "/beta" + pieceA, "/beta" + pieceB,
          "/beta" + pieceC},
         ""},
        {"key, beta", true, "/beta", "/beta", false,
         {"/beta/launcherversion.html", "/beta/launcherrollout.html", "/beta/launchersign.html",
          "/beta/launcherlist.html", "/beta" + pieceA, "/beta" + pieceB, "/beta" + pieceC},
         "/beta"},
        {"key, default channel, staged", true, "", "/staged", true,
         {"/launcherversion.html", "/launcherrollout.html", "/staged/launcherversion.html",
          "/staged/launchersign.html", "/staged/launcherlist.html", "/staged" + pieceA, "/staged" + pieceB,
          "/staged" + pieceC},
         "/staged"},
        {"key, beta, staged", true, "/beta", "/beta/staged", true,
         {"/beta/launcherversion.html", "/beta/launcherrollout.html", "/beta/staged/launcherversion.html",
          "/beta/staged/launchersign.html", "/beta/staged/launcherlist.html", "/beta/staged" + pieceA,
          "/beta/staged" + pieceB, "/beta/staged" + pieceC},
         "/beta/staged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedHarness h;
        h.buildRelease = 5;
        h.server.answers.clear();
        h.server.Serve(c.base + "/launcherrollout.html", "", 404);
        if (c.publishedAt != c.base) {
            // The channel's own current build is the running one.
            h.ServeRunningSigned(6, c.base);
        }
        h.PublishSigned(kSignedBuild, 10, 7, c.publishedAt);
        if (c.rollout) h.ServeRollout(7, KnownMd5(kSignedBuild), 100, c.base);
        UpdateEnvironment env = c.keyed ? h.KeyedEnv() : h.Env();
        env.updateBase = c.base;
        EXPECT_EQ(RunUpdateCheck(env), UpdateOutcome::Replaced);
        EXPECT_EQ(h.replacedWith, std::vector<Bytes>{kSignedBuild});
        std::vector<Text> expected;
        for (const Text& path : c.requests) expected.push_back(kOrigin + path);
        EXPECT_EQ(h.server.requests, expected);
        // Cached at the program's directory + the line, whatever the base.
        std::vector<Text> files;
        for (const auto& entry : h.fs.files) files.push_back(entry.first);
        std::vector<Text> expectedFiles = {kExeOnDisk, kPieceRecord, kRunDir + pieceA, kRunDir + pieceB,
                                           kRunDir + pieceC};
        std::sort(expectedFiles.begin(), expectedFiles.end());
        EXPECT_EQ(files, expectedFiles);
        if (c.keyed) {
            EXPECT_EQ(h.recorded, std::vector<uint64_t>{7});
            EXPECT_EQ(h.recordedFrom, std::vector<Text>{c.recordedFrom});
        }
        EXPECT_TRUE(h.logged.empty());
    }
}

// Whether a PC takes the staged build. The channel's current build is the
// running one (release 8, so current when the PC stays out); the staged one
// is kSignedBuild, release 9. Under the stand-in hash (FakeSha256, whose
// first 16 hex digits are those of MD5), computed with Python's hashlib:
// machine 8 has slice 1345 of release 9 (in at 14 %, out at 13 %), machine 1
// has slice 8738 (out at 25 %).
TEST(Rollout, WhoTakesTheStagedBuild) {
    enum Expect { Staged, StagedCurrent, Base };
    const Text staged = KnownMd5(kSignedBuild);
    const Text running = KnownMd5(kRunningBuild);
    const struct {
        const char* name;
        uint64_t machine;
        bool hasMachineNumber;
        int status;          // of the rollout statement's answer; 0: no answer
        const char* body;    // served instead of a signed statement when set
        uint64_t release;    // the rollout statement's
        Text version;        // the build it names
        unsigned percent;
        void (*alter)(KeyedHarness&);
        Expect expect;
        const char* logged;  // the one log line, or "" for none
    } cases[] = {
        {"no statement", 8, true, 404, "", 9, staged, 100, nullptr, Base, ""},
        {"an empty statement", 8, true, 200, "", 9, staged, 100, nullptr, Base, ""},
        {"no answer", 8, true, 0, nullptr, 9, staged, 100, nullptr, Base,
         "not in the rollout: the rollout statement did not come (status 0)"},
        {"a server error", 8, true, 500, "oops", 9, staged, 100, nullptr, Base, "(status 500)"},
        {"malformed", 8, true, 200, "DAdude rollout 1\nrelease 9\n", 9, staged, 100, nullptr, Base,
         "not in the rollout: a rollout statement in a form this build does not read"},
        {"a release statement in its place", 8, true, 200, nullptr, 9, staged, 100,
         [](KeyedHarness& h) {
             h.server.Serve("/launcherrollout.html", h.server.answers[kOrigin + "/staged/launchersign.html"].second);
         },
         Base, "a rollout statement in a form this build does not read"},
        {"forged", 8, true, 200, nullptr, 9, staged, 100,
         [](KeyedHarness& h) {
             Bytes& body = h.server.answers[kOrigin + "/launcherrollout.html"].second;
             body[body.size() - 2] = body[body.size() - 2] == '0' ? '1' : '0';  // a signature digit
         },
         Base, "not in the rollout: the rollout statement's signature is not the vendor's"},
        {"a percent changed after signing", 8, true, 200, nullptr, 9, staged, 10,
         [](KeyedHarness& h) {
             Bytes& body = h.server.answers[kOrigin + "/launcherrollout.html"].second;
             body.replace(body.find("percent 10\n"), 11, "percent 90\n");
         },
         Base, "not the vendor's"},
        {"expired now", 8, true, 200, nullptr, 9, staged, 100,
         [](KeyedHarness& h) { h.ServeRollout(9, KnownMd5(kSignedBuild), 100, "", kNow); }, Base,
         "not in the rollout: the rollout statement expired at 1767225600"},
        {"a second before it expires", 8, true, 200, nullptr, 9, staged, 100,
         [](KeyedHarness& h) { h.ServeRollout(9, KnownMd5(kSignedBuild), 100, "", kNow + 1); }, Staged, ""},
        {"expires too far ahead", 8, true, 200, nullptr, 9, staged, 100,
         [](KeyedHarness& h) {
             h.ServeRollout(9, KnownMd5(kSignedBuild), 100, "", kNow + kMaxVouchedAheadSeconds + 1);
         },
         Base, "not in the rollout: the rollout statement expires too far ahead (1830470401)"},
        {"below the floor", 8, true, 200, nullptr, 4, staged, 100, nullptr, Base,
         "not in the rollout: the staged release 4 is below the floor 5"},
        {"in the slice", 8, true, 200, nullptr, 9, staged, 14, nullptr, Staged, ""},
        {"just out of the slice", 8, true, 200, nullptr, 9, staged, 13, nullptr, Base, ""},
        {"out of the slice", 1, true, 200, nullptr, 9, staged, 25, nullptr, Base, ""},
        {"0 %", 8, true, 200, nullptr, 9, staged, 0, nullptr, Base, ""},
        {"100 %", 1, true, 200, nullptr, 9, staged, 100, nullptr, Staged, ""},
        // Halted, but this PC took the staged build: it stays on it, current
        // below the staged folder (machine 1 is in no slice up to 87 %).
        {"already running the staged build, at 0 %", 1, true, 200, nullptr, 9, running, 0,
         [](KeyedHarness& h) { h.ServeRunningSigned(9, "/staged"); }, StagedCurrent, ""},
        {"already running the staged build, out of the slice", 1, true, 200, nullptr, 9, running, 25,
         [](KeyedHarness& h) { h.ServeRunningSigned(9, "/staged"); }, StagedCurrent, ""},
        {"no machine number", 8, false, 200, nullptr, 9, staged, 100, nullptr, Base,
         "not in the rollout: this PC has no machine number"},
        {"the staged folder holds another build", 8, true, 200, nullptr, 9, staged, 100,
         [](KeyedHarness& h) { h.server.Serve("/staged/launcherversion.html", KnownMd5("other")); }, Base,
         "not in the rollout: the staged version file does not name the build the rollout statement names"},
        {"the staged folder is gone", 8, true, 200, nullptr, 9, staged, 100,
         [](KeyedHarness& h) { h.server.Serve("/staged/launcherversion.html", "", 404); }, Base,
         "does not name the build"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedHarness h;
        h.buildRelease = 5;
        h.machineNumber = c.machine;
        h.hasMachineNumber = c.hasMachineNumber;
        h.ServeRunningSigned(8);
        h.PublishSigned(kSignedBuild, 10, 9, "/staged");
        if (c.body || c.status != 200) {
            if (c.status == 0) {
                h.server.answers.erase(kOrigin + "/launcherrollout.html");
            } else {
                h.server.Serve("/launcherrollout.html", c.body ? c.body : "", c.status);
            }
        } else {
            h.ServeRollout(c.release, c.version, c.percent);
        }
        if (c.alter) c.alter(h);
        const UpdateOutcome outcome = h.RunKeyed();
        bool stagedAsked = false;
        for (const Text& r : h.server.requests) stagedAsked |= r.rfind(kOrigin + "/staged/", 0) == 0;
        if (c.expect == Staged) {
            EXPECT_EQ(outcome, UpdateOutcome::Replaced);
            EXPECT_EQ(h.replacedWith, std::vector<Bytes>{kSignedBuild});
            EXPECT_EQ(h.recorded, std::vector<uint64_t>{9});
            EXPECT_EQ(h.recordedFrom, std::vector<Text>{"/staged"});
            EXPECT_TRUE(h.logged.empty());
            continue;
        }
        if (c.expect == StagedCurrent) {
            EXPECT_EQ(outcome, UpdateOutcome::UpToDate);
            EXPECT_TRUE(h.replacedWith.empty());
            EXPECT_EQ(h.recorded, std::vector<uint64_t>{9});
            EXPECT_EQ(h.recordedFrom, std::vector<Text>{"/staged"});
            EXPECT_TRUE(h.server.Requested("/staged/launchersign.html"));
            EXPECT_FALSE(h.server.Requested("/launchersign.html"));
            EXPECT_TRUE(h.logged.empty());
            continue;
        }
        EXPECT_EQ(outcome, UpdateOutcome::UpToDate) << "the channel's own build, never an error";
        EXPECT_EQ(h.recorded, std::vector<uint64_t>{8});
        EXPECT_EQ(h.recordedFrom, std::vector<Text>{""});
        EXPECT_TRUE(h.retryStates.empty());
        EXPECT_EQ(h.signalled, 1);
        if (*c.logged) {
            ASSERT_EQ(h.logged.size(), 1u);
            EXPECT_NE(h.logged[0].find(c.logged), Text::npos) << h.logged[0];
        } else {
            EXPECT_TRUE(h.logged.empty()) << (h.logged.empty() ? Text() : h.logged[0]);
        }
        // Only a PC the statement takes reads the staged version file, and
        // nothing else under the staged folder when that does not match.
        const bool tookStatement = !h.logged.empty() && h.logged[0].find("staged version file") != Text::npos;
        EXPECT_EQ(stagedAsked, tookStatement);
        for (const Text& r : h.server.requests) {
            if (r.rfind(kOrigin + "/staged/", 0) == 0) {
                EXPECT_EQ(r, kOrigin + "/staged/launcherversion.html");
            }
        }
    }
}

// A halted rollout (0 %) still holds the PCs that took its build: they run
// it, are current below the staged folder, and their records note it.
TEST(Rollout, APcRunningTheStagedBuildKeepsItAtZeroPercent) {
    for (const uint64_t machine : {uint64_t(1), uint64_t(8)}) {
        SCOPED_TRACE(machine);
        KeyedHarness h;
        h.buildRelease = 9;
        h.machineNumber = machine;
        h.records.machine = 9;
        h.places.machine = ReleasePlace{true, "/staged"};
        h.PublishSigned(kSignedBuild, 10, 8);          // the channel's build, below the floor
        h.ServeRunningSigned(9, "/staged");            // the staged build is the running one
        h.ServeRollout(9, KnownMd5(kRunningBuild), 0);
        EXPECT_EQ(h.RunKeyed(), UpdateOutcome::UpToDate);
        EXPECT_EQ(h.recorded, std::vector<uint64_t>{9});
        EXPECT_EQ(h.recordedFrom, std::vector<Text>{"/staged"});
        EXPECT_TRUE(h.logged.empty());
        EXPECT_TRUE(h.replacedWith.empty());
        EXPECT_TRUE(h.server.Requested("/staged/launchersign.html"));
        EXPECT_FALSE(h.server.Requested("/launchersign.html")) << "the channel's build is not judged";
    }
}

// A signed release below the floor: a replay when the floor was taken from
// the base now read (refused like a network error, as always); a PC that
// left the base where it took the floor (another channel, a staged build)
// waits quietly for a release above it: one log line, the main window, no
// retry, nothing installed or recorded. Records that do not say where they
// were taken keep the refusal.
TEST(SignedUpdate, BelowTheFloorWaitsQuietlyOnlyAfterAMoveFromAnotherBase) {
    enum Expect { Wait, Refused, Taken };
    const ReleasePlace none, fromDefault{true, ""}, fromBeta{true, "/beta"}, fromStaged{true, "/staged"};
    const struct {
        const char* name;
        Text base;  // the channel read now
        uint64_t buildRelease;
        ReleaseRecords records;
        ReleasePlaces places;
        bool offerRunning;  // the channel's build is the running one
        Expect expect;
    } cases[] = {
        {"took a staged build, rollout over elsewhere", "", 5, {8, 8}, {fromStaged, fromStaged}, false, Wait},
        {"left beta for the default channel", "", 5, {8, 8}, {fromBeta, fromBeta}, false, Wait},
        {"joined beta, which is behind", "/beta", 5, {8, 8}, {fromDefault, fromDefault}, false, Wait},
        {"the same base: a replay", "", 5, {8, 8}, {fromDefault, fromDefault}, false, Refused},
        {"beta, the same base: a replay", "/beta", 5, {8, 8}, {fromBeta, fromBeta}, false, Refused},
        {"records from before places were noted", "", 5, {8, 8}, {none, none}, false, Refused},
        {"only the user's record says where", "", 5, {8, 0}, {none, fromBeta}, false, Refused},
        {"the user's record holds the floor", "", 5, {0, 8}, {none, fromBeta}, false, Wait},
        {"the machine's record holds the floor", "", 5, {8, 8}, {fromDefault, fromBeta}, false, Refused},
        {"the build's own number holds the floor", "", 8, {6, 6}, {fromBeta, fromBeta}, false, Refused},
        {"nothing recorded", "", 8, {0, 0}, {none, none}, false, Refused},
        {"the running build, below a floor taken elsewhere", "", 5, {8, 8}, {fromStaged, fromStaged}, true, Wait},
        {"the running build, below a floor taken here", "", 5, {8, 8}, {fromDefault, fromDefault}, true, Refused},
        {"a release above the floor, from anywhere", "", 5, {6, 6}, {fromStaged, fromStaged}, false, Taken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedHarness h;
        h.buildRelease = c.buildRelease;
        h.records = c.records;
        h.places = c.places;
        h.server.Serve(c.base + "/launcherrollout.html", "", 404);
        if (c.offerRunning) {
            h.ServeRunningSigned(7, c.base);
        } else {
            h.PublishSigned(kSignedBuild, 10, 7, c.base);
        }
        UpdateEnvironment env = h.KeyedEnv();
        env.updateBase = c.base;
        const UpdateOutcome outcome = RunUpdateCheck(env);
        switch (c.expect) {
        case Wait:
            EXPECT_EQ(outcome, UpdateOutcome::WaitingForRelease);
            h.ExpectNoPieceFetchedOrWritten();
            EXPECT_TRUE(h.retryStates.empty());
            EXPECT_EQ(std::count(h.statuses.begin(), h.statuses.end(), Text(kNetworkErrorText)), 0);
            EXPECT_EQ(h.hidden, 1);
            EXPECT_EQ(h.signalled, 1);
            EXPECT_TRUE(h.pauses.empty());
            ASSERT_EQ(h.logged.size(), 1u);
            EXPECT_NE(h.logged[0].find("signed release 7 below \"" + c.base + "\" is below release 8 taken below \""),
                      Text::npos)
                << h.logged[0];
            EXPECT_NE(h.logged[0].find("waiting for a release above it"), Text::npos) << h.logged[0];
            break;
        case Refused:
            EXPECT_EQ(outcome, UpdateOutcome::Failed);
            h.ExpectRefusedBeforePieces();
            break;
        case Taken:
            EXPECT_EQ(outcome, UpdateOutcome::Replaced);
            EXPECT_EQ(h.recorded, std::vector<uint64_t>{7});
            EXPECT_EQ(h.recordedFrom, std::vector<Text>{c.base});
            break;
        }
    }
}

// Records of where each release was taken: the floor's place is that of the
// record holding the floor, the machine's first.
TEST(SignedUpdate, FloorPlace) {
    const ReleasePlaces places{{true, "/m"}, {true, "/u"}};
    const struct {
        uint64_t build, machine, user;
        const char* place;  // nullptr: unknown
    } cases[] = {
        {0, 0, 0, nullptr}, {5, 0, 0, nullptr}, {5, 5, 0, "/m"}, {5, 0, 5, "/u"}, {5, 6, 6, "/m"},
        {5, 6, 7, "/u"},    {5, 7, 6, "/m"},    {8, 6, 7, nullptr},
        // The user's record past the cap does not count (ReleaseFloor).
        {5, 6, UINT64_MAX, "/m"},
    };
    for (const auto& c : cases) {
        const ReleasePlace got = FloorPlace(c.build, ReleaseRecords{c.machine, c.user}, places);
        EXPECT_EQ(got.known, c.place != nullptr) << c.build << " " << c.machine << " " << c.user;
        if (c.place) {
            EXPECT_EQ(got.base, c.place) << c.build << " " << c.machine << " " << c.user;
        }
    }
    EXPECT_FALSE(FloorPlace(5, ReleaseRecords{6, 0}, ReleasePlaces{}).known) << "a record without its place";
}

}  // namespace
