/*
 * Exercises the vendor's publishing side: key generation and the vendor.pub form, ECDSA
 * signatures, catalogue digests, reading and re-stamping a build's release marker (with its PE
 * checksum), expiries, and the signed release record kept beside the key. The later tests run the
 * built publish tool as a child process against temporary folders, then feed what it wrote to the
 * program's own RunUpdateCheck. ServedTree serves a folder's files, or altered copies of them,
 * through the environment's HttpGet, while OpenSslGate verifies with the vendor's public key.
 * OpenSslGate also reports a fixed accepted release and captures the release the check records.
 * Every other environment hook works on an in-memory file map, so nothing on the machine is
 * replaced.
 */
#include "vendor_signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

#include "publish_files.h"
#include "update/build_release.h"
#include "update/release_statement.h"
#include "update/signed_release.h"
#include "update/update_check.h"
#include "tool_test_support.h"
#include "util/md5.h"

namespace fs = std::filesystem;

namespace {


// A failed read records a failed expectation with the path but does not stop the test, so a
// missing file shows up as an empty result that the later checks then trip on.
Bytes FileBytes(const std::string& path) {
    Bytes b;
    EXPECT_TRUE(ReadFileBytes(path, b)) << path;
    return b;
}

// An unparsable vendor.pub gives an empty key and a failed expectation, so a later comparison
// against a signer's key fails too.
Bytes PublicKeyIn(const TempFolder& keys) {
    Bytes key;
    EXPECT_TRUE(ParseVendorPub(FileBytes(keys / kVendorPubFile), key));
    return key;
}

TEST(VendorSigning, KeygenWritesAPrivateKeyAndItsPublicHalfOnce) {
    TempFolder keys;
    std::string error;
    ASSERT_TRUE(GenerateVendorKey(keys.path.string(), error)) << error;
    struct stat st;
    ASSERT_EQ(stat((keys / kVendorKeyFile).c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits, dropping the file-type bits that st_mode
    // also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the private key is its owner's alone";
    const Bytes key = FileBytes(keys / kVendorKeyFile);
    const Bytes pub = FileBytes(keys / kVendorPubFile);
    // The header line "DAdude vendor key 1\n" is 20 bytes and the key line is 128 hex digits plus
    // LF, 129 bytes, so vendor.pub is 149 bytes long.
    EXPECT_EQ(pub.size(), 20u + 129u);
    EXPECT_EQ(PublicKeyIn(keys).size(), 64u);

    // The key that signs for the builds in the field is never replaced.
    EXPECT_FALSE(GenerateVendorKey(keys.path.string(), error));
    // The refused second call must leave both files byte for byte as the first call wrote them,
    // not half-replaced.
    EXPECT_EQ(FileBytes(keys / kVendorKeyFile), key);
    EXPECT_EQ(FileBytes(keys / kVendorPubFile), pub);

    // The public half is the signing key's.
    Bytes signature, signerKey;
    // Signing returns the public half derived from the private key, so comparing it with the
    // parsed vendor.pub shows the two files belong together.
    ASSERT_TRUE(SignWithVendorKey(keys / kVendorKeyFile, "message", signature, signerKey, error)) << error;
    EXPECT_EQ(signerKey, PublicKeyIn(keys));
}

TEST(VendorSigning, ParseVendorPubTakesOnlyItsOwnForm) {
    TempFolder keys;
    std::string error;
    ASSERT_TRUE(GenerateVendorKey(keys.path.string(), error)) << error;
    const Bytes good = FileBytes(keys / kVendorPubFile);
    // Skips the 20-byte header line to take the 128 hex digits; each case below rewraps them in a
    // form that differs in just one way.
    const Text hex = good.substr(20, 128);
    const std::pair<const char*, Bytes> cases[] = {
        {"no final LF", good.substr(0, good.size() - 1)},
        {"CR LF", "DAdude vendor key 1\r\n" + hex + "\r\n"},
        {"another header", "DAdude vendor key 2\n" + hex + "\n"},
        {"one digit short", "DAdude vendor key 1\n" + hex.substr(1) + "\n"},
        {"upper-case", "DAdude vendor key 1\nA" + hex.substr(1) + "\n"},
        {"not a point of the curve", "DAdude vendor key 1\n" + Text(128, '1') + "\n"},
    };
    Bytes key;
    EXPECT_TRUE(ParseVendorPub(good, key));
    for (const auto& [name, text] : cases) {
        // A sentinel that every refusal must leave as it was, showing the parser writes its output
        // only on success.
        Bytes out = "untouched";
        EXPECT_FALSE(ParseVendorPub(text, out)) << name;
        EXPECT_EQ(out, "untouched") << name;
    }
}

TEST(VendorSigning, SignatureRoundTripAndEverySingleByteChangeIsRefused) {
    TempFolder keys, other;
    std::string error;
    ASSERT_TRUE(GenerateVendorKey(keys.path.string(), error)) << error;
    ASSERT_TRUE(GenerateVendorKey(other.path.string(), error)) << error;
    const Bytes message = "DAdude release 1\nrelease 1\n";
    Bytes signature, key;
    ASSERT_TRUE(SignWithVendorKey(keys / kVendorKeyFile, message, signature, key, error)) << error;
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(VerifyVendorSignature(key, message, signature));
    EXPECT_FALSE(VerifyVendorSignature(PublicKeyIn(other), message, signature)) << "another vendor's key";
    // Flips one bit (XOR 0x04) in one byte at a time, first in each of the message's 27 bytes,
    // then in each of the signature's 64; every single change must fail verification.
    for (const bool inSignature : {false, true}) {
        for (size_t i = 0; i < (inSignature ? signature : message).size(); ++i) {
            Bytes m = message, s = signature;
            Bytes& target = inSignature ? s : m;
            target[i] = static_cast<char>(target[i] ^ 0x04);
            EXPECT_FALSE(VerifyVendorSignature(key, m, s)) << (inSignature ? "signature" : "message") << i;
        }
    }
    EXPECT_FALSE(VerifyVendorSignature(key, message, signature.substr(0, 63)));
    EXPECT_FALSE(VerifyVendorSignature(key, message, Bytes(64, '\0')));
    // vendor.pub holds no PEM private key, so signing with it must fail.
    EXPECT_FALSE(SignWithVendorKey(keys / kVendorPubFile, message, signature, key, error)) << "no private key";
}

// Each product's SHA-256 goes into its line's third field; every other byte
// of the catalogue stays as it was. (The catalogue is UTF-8: u8 literals, as
// the sources are compiled to code page 936.)
TEST(VendorSigning, CatalogueWithDigests) {
    // The expected digests come from the same contents the reader returns, so each case's output
    // can be built from a and b.
    const Text a = Sha256Hex("product a"), b = Sha256Hex("product b");
    const auto read = [](const Text& exeName, Bytes& content) {
        // The comma operator assigns the content and then yields true as the lambda's result.
        if (exeName == "a.exe") return content = "product a", true;
        if (exeName == "b.exe") return content = "product b", true;
        // The UTF-8 name reads as product a, so its line gets digest a.
        if (exeName == u8"录屏.exe") return content = "product a", true;
        return false;
    };
    struct Case {
        const char* name;
        Bytes in, out;  // out empty: refused
        size_t problems;
    };
    const Case cases[] = {
        {"two fields", "A----a.exe\r\nB----b.exe\r\n", "A----a.exe----" + a + "\r\nB----b.exe----" + b + "\r\n", 0},
        {"no final CR LF, blank line kept", "A----a.exe\r\n\r\nB----b.exe",
         "A----a.exe----" + a + "\r\n\r\nB----b.exe----" + b, 0},
        {"an old digest replaced, later fields kept", "A----a.exe----" + b + "----note\r\n",
         "A----a.exe----" + a + "----note\r\n", 0},
        {"an empty third field filled", "A----a.exe--------x\r\n", "A----a.exe----" + a + "----x\r\n", 0},
        {"UTF-8 names", u8"录屏助手----录屏.exe\r\n", u8"录屏助手----录屏.exe----" + a + "\r\n", 0},
        {"a line naming no product stays", "just text\r\nA----a.exe\r\n", "just text\r\nA----a.exe----" + a + "\r\n", 0},
        {"a missing product", "A----a.exe\r\nC----c.exe\r\n", "", 1},
        {"a third field of the vendor's own", "A----a.exe----v1.2\r\n", "", 1},
    };
    for (const Case& c : cases) {
        Bytes out = "untouched";
        std::vector<std::string> problems;
        // The result must be true exactly when an output is expected; the problem count is one for
        // the missing c.exe and one for the vendor's own "v1.2" field.
        EXPECT_EQ(CatalogueWithDigests(c.in, read, out, problems), !c.out.empty()) << c.name;
        EXPECT_EQ(problems.size(), c.problems) << c.name;
        // On refusal the output keeps its sentinel, so a half-built catalogue is never handed
        // back.
        EXPECT_EQ(out, c.out.empty() ? Bytes("untouched") : c.out) << c.name;
    }
}

uint64_t Now() { return static_cast<uint64_t>(std::time(nullptr)); }

// Publishes build into dir signed with the key in keys, as the tool does.
bool PublishSigned(const TempFolder& keys, const std::string& dir, const Bytes& build, uint64_t release,
                   std::string& error, uint64_t expires = Now() + 30 * kSecondsPerDay) {
    // The default expiry is worked out at each call, 30 days past the current time; each step runs
    // only if the one before succeeded, and the first failure leaves its reason in error.
    PublishedUpdate update;
    Text statement;
    return LayOutUpdate(build, 100, "/files", update, error) &&
           MakeSignedStatement(update, build, release, expires, keys / kVendorKeyFile, statement, error) &&
           WritePublishedUpdate(dir, update, error, statement);
}

// An exe's bytes around the release marker, as the program's build writes it.
Bytes WithMarker(const Text& digits) { return Bytes("MZ\0\x90 code ", 11) + kBuildReleaseTag + digits + "\0 data"; }

// The tool signs the number the exe carries, and only one it can be sure of.
TEST(VendorSigning, FindBuildRelease) {
    // The marker carries twenty zero-padded digits, so release 5 reads as nineteen zeros and a 5.
    const Text five = "00000000000000000005";
    // The widest uint64 fits in 64 bits but is past the cap, while one more no longer fits and
    // reads as damaged; a marker cut to ten digits or ending in a non-digit is damaged too.
    const struct {
        const char* name;
        Bytes exe;
        uint64_t release;  // 0: refused
        const char* error;
    } cases[] = {
        {"one marker", WithMarker(five), 5, ""},
        {"the cap", WithMarker("00009007199254740992"), kMaxRelease, ""},
        {"past the cap", WithMarker("00009007199254740993"), 0, "release 9007199254740993 is past the cap"},
        {"the widest number", WithMarker("18446744073709551615"), 0, "past the cap"},
        {"at the very end", Bytes("MZ") + kBuildReleaseTag + five, 5, ""},
        {"no marker", Bytes("MZ\0 a build without a number"), 0, "carries no release number"},
        {"release 0", WithMarker("00000000000000000000"), 0, "carries no release number"},
        {"two markers", WithMarker(five) + WithMarker(five), 0, "more than one"},
        {"two markers, other numbers", WithMarker(five) + WithMarker("00000000000000000006"), 0, "more than one"},
        {"cut short", Bytes("MZ") + kBuildReleaseTag + "0000000005", 0, "damaged"},
        {"not digits", WithMarker("0000000000000000000x"), 0, "damaged"},
        {"past 64 bits", WithMarker("18446744073709551616"), 0, "damaged"},
    };
    for (const auto& c : cases) {
        // A refused exe must leave the sentinel 99 untouched.
        uint64_t release = 99;
        std::string error;
        EXPECT_EQ(FindBuildRelease(c.exe, release, error), c.release != 0) << c.name;
        EXPECT_EQ(release, c.release != 0 ? c.release : 99u) << c.name;
        // An empty expected error is found at position 0 of any text, so the successful cases
        // check only the result and the number.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST(VendorSigning, ExpiryAfterDays) {
    // A fixed now makes each expected expiry exact.
    const uint64_t now = 1767225600;
    // From 1 to 366 days is accepted; 0, 367 and UINT64_MAX are refused, with expires left at its
    // sentinel.
    const struct {
        uint64_t days;
        bool ok;
    } cases[] = {{1, true}, {30, true}, {366, true}, {0, false}, {367, false}, {UINT64_MAX, false}};
    for (const auto& c : cases) {
        uint64_t expires = 7;
        EXPECT_EQ(ExpiryAfterDays(now, c.days, expires), c.ok) << c.days;
        // For example, 30 days gives now + 30 * kSecondsPerDay; a refusal leaves 7.
        EXPECT_EQ(expires, c.ok ? now + c.days * kSecondsPerDay : 7u) << c.days;
    }
}

TEST(VendorSigning, ReleaseNumbersFollowThePublishedOne) {
    TempFolder keys, server;
    std::string error;
    ASSERT_TRUE(GenerateVendorKey(keys.path.string(), error)) << error;
    // A sentinel that an empty folder must turn into 0, the "nothing published" answer.
    uint64_t previous = 99;
    ASSERT_TRUE(PreviousRelease(server.path.string(), previous, error));
    EXPECT_EQ(previous, 0u) << "nothing published yet";
    ASSERT_TRUE(PublishSigned(keys, server.path.string(), "build one", 41, error)) << error;
    ASSERT_TRUE(PreviousRelease(server.path.string(), previous, error));
    EXPECT_EQ(previous, 41u);

    // A statement of the form before, without an expiry, still gives the
    // number to stay above.
    WriteFileReplacing(server / "launchersign.html", "DAdude release 1\nrelease 57\nversion x\n", error);
    ASSERT_TRUE(PreviousRelease(server.path.string(), previous, error)) << error;
    EXPECT_EQ(previous, 57u);

    // A damaged statement returns false instead of 0, since 0 would let the numbers start again at
    // 1 and every user who took a later release would refuse the new one.
    WriteFileReplacing(server / "launchersign.html", "damaged", error);
    EXPECT_FALSE(PreviousRelease(server.path.string(), previous, error)) << "no silent restart at 1";
    // A leading zero is refused because the tool never writes a number that way.
    WriteFileReplacing(server / "launchersign.html", "DAdude release 1\nrelease 057\n", error);
    EXPECT_FALSE(PreviousRelease(server.path.string(), previous, error)) << "not a number the tool writes";

    // The catalogue's statement alike: the form before (no expiry) gives its
    // number, the first form (no number) none.
    const std::pair<Bytes, uint64_t> catalogues[] = {
        {"DAdude catalogue 2\nrelease 12\ncatalogue " + Text(64, 'a') + "\n", 12},
        {"DAdude catalogue 1\ncatalogue " + Text(64, 'a') + "\n", 0},
        {"damaged", 0},
    };
    for (const auto& [text, number] : catalogues) {
        WriteFileReplacing(server / "listAllsign.html", text, error);
        previous = 99;
        EXPECT_EQ(PreviousCatalogueRelease(server.path.string(), previous, error), number != 0) << text;
        EXPECT_EQ(previous, number != 0 ? number : 99u) << text;
    }
}

// The key's record: read back as written, refused when changed or made by
// another key, zeros when there is none yet.
TEST(VendorSigning, TheReleaseRecordBesideTheKey) {
    TempFolder keys, other;
    std::string error;
    ASSERT_TRUE(GenerateVendorKey(keys.path.string(), error)) << error;
    ASSERT_TRUE(GenerateVendorKey(other.path.string(), error)) << error;
    const std::string key = keys / kVendorKeyFile;
    EXPECT_EQ(ReleaseRecordPath(key), keys / "vendor.releases");
    ReleaseRecord record;
    // Set before reading so that the read is seen to reset the record to zeros when no file exists
    // yet.
    record.update = 7;
    ASSERT_TRUE(ReadReleaseRecord(key, record, error)) << error;
    EXPECT_EQ(record.update, 0u) << "none written yet";
    EXPECT_EQ(record.catalogue, 0u);

    const Text build(64, 'b');
    // The aggregate fills update, buildSha256 and catalogue in that order; with no builds or pulls
    // listed, the record is written in the first form, whose header is the 24 bytes checked below.
    ASSERT_TRUE(WriteReleaseRecord(key, ReleaseRecord{41, build, 12}, error)) << error;
    ASSERT_TRUE(ReadReleaseRecord(key, record, error)) << error;
    EXPECT_EQ(record.update, 41u);
    EXPECT_EQ(record.buildSha256, build);
    EXPECT_EQ(record.catalogue, 12u);
    const Bytes written = FileBytes(ReleaseRecordPath(key));
    EXPECT_EQ(written.substr(0, 24), "DAdude release record 1\n");

    // Every single-byte change of the signed lines is refused, and so is the
    // record of another key.
    for (size_t at = 0; at < written.find("signature "); ++at) {
        Bytes changed = written;
        changed[at] = changed[at] == '1' ? '2' : '1';
        ASSERT_TRUE(WriteFileReplacing(ReleaseRecordPath(key), changed, error));
        EXPECT_FALSE(ReadReleaseRecord(key, record, error)) << "byte " << at;
    }
    ASSERT_TRUE(WriteFileReplacing(ReleaseRecordPath(key), written, error));
    ASSERT_TRUE(ReadReleaseRecord(key, record, error)) << error;
    // The record is copied beside the other key, which did not sign it, so the read there must
    // fail and name the reason.
    fs::copy_file(ReleaseRecordPath(key), ReleaseRecordPath(other / kVendorKeyFile));
    EXPECT_FALSE(ReadReleaseRecord(other / kVendorKeyFile, record, error)) << "another key's record";
    EXPECT_NE(error.find("was not signed with"), std::string::npos) << error;
}

// The record lists every build signed for updates, with its commit, and
// every pull; a record of the first form, written before builds were
// listed, is still read, and one with nothing listed is still written so.
TEST(VendorSigning, TheReleaseRecordListsBuildsAndPulls) {
    TempFolder keys;
    std::string error;
    ASSERT_TRUE(GenerateVendorKey(keys.path.string(), error)) << error;
    const std::string key = keys / kVendorKeyFile;
    const Text a(64, 'a'), b(64, 'b'), c(64, 'c'), commit = "89abcdef0123456789abcdef0123456789abcdef";
    // Signs each hand-made body with the key, so a refusal below can only come from the record's
    // form and never from its signature.
    const auto signedRecord = [&](const Text& body) {
        Bytes signature, publicKey;
        EXPECT_TRUE(SignWithVendorKey(key, body, signature, publicKey, error)) << error;
        return body + "signature " + HexOf(signature) + "\n";
    };

    // The first form, as the tool wrote it before: read, its last build
    // listed as published (its commit unknown).
    const Text first = "DAdude release record 1\nupdate 4\nbuild " + a + "\ncatalogue 2\n";
    ASSERT_TRUE(WriteFileReplacing(ReleaseRecordPath(key), signedRecord(first), error));
    ReleaseRecord record;
    ASSERT_TRUE(ReadReleaseRecord(key, record, error)) << error;
    EXPECT_EQ(record.update, 4u);
    EXPECT_EQ(record.buildSha256, a);
    EXPECT_EQ(record.catalogue, 2u);
    // Reading the first form turns its last build into a single listed build whose commit is
    // unknown.
    ASSERT_EQ(record.builds.size(), 1u);
    EXPECT_EQ(record.builds[0].release, 4u);
    EXPECT_EQ(record.builds[0].sha256, a);
    EXPECT_EQ(record.builds[0].commit, "unknown");
    uint64_t release = 0;
    EXPECT_TRUE(RecordNamesBuild(record, a, release));
    EXPECT_EQ(release, 4u);
    EXPECT_FALSE(RecordNamesBuild(record, b, release));

    // Builds and a pull added: the second form, in exactly these lines.
    RecordPublishedBuild(record, 4, a, kUnknownCommit);
    RecordPublishedBuild(record, 5, b, commit);
    RecordPublishedBuild(record, 5, b, commit);  // the same build again: one line
    RecordPublishedBuild(record, 6, c, commit);
    record.update = 6;
    record.buildSha256 = c;
    // Release 5 pulled and replaced by release 6, re-stamped from build a.
    record.pulls.push_back(PulledRelease{5, 6, a});
    ASSERT_TRUE(WriteReleaseRecord(key, record, error)) << error;
    const Bytes written = FileBytes(ReleaseRecordPath(key));
    // With lines listed, the header becomes the second form; builds and the pull follow in the
    // order they were added.
    EXPECT_EQ(written.substr(0, written.find("signature ")),
              "DAdude release record 2\nupdate 6\nbuild " + c + "\ncatalogue 2\npublished 4 " + a +
                  " unknown\npublished 5 " + b + " " + commit + "\npublished 6 " + c + " " + commit +
                  "\npulled 5 by 6 from " + a + "\n");
    ReleaseRecord read;
    ASSERT_TRUE(ReadReleaseRecord(key, read, error)) << error;
    ASSERT_EQ(read.builds.size(), 3u);
    EXPECT_EQ(read.builds[1].release, 5u);
    EXPECT_EQ(read.builds[1].sha256, b);
    EXPECT_EQ(read.builds[1].commit, commit);
    ASSERT_EQ(read.pulls.size(), 1u);
    EXPECT_EQ(read.pulls[0].replaced, 5u);
    EXPECT_EQ(read.pulls[0].by, 6u);
    EXPECT_EQ(read.pulls[0].fromSha256, a);
    EXPECT_TRUE(RecordNamesBuild(read, b, release));
    EXPECT_EQ(release, 5u);

    // Lines that are not exactly a build's or a pull's, each signed with the
    // key: refused as no record, not passed over.
    const Text head = "DAdude release record 2\nupdate 6\nbuild " + c + "\ncatalogue 2\n";
    // Each line differs from a valid one in one way: release 0, a leading zero, a doubled space, a
    // trailing space, no commit, upper-case hex, a 39-digit commit, "none", "by 0", "of" for
    // "from", a 63-digit SHA-256, an unknown keyword, a blank line.
    const Text lines[] = {
        "published 0 " + a + " unknown\n",
        "published 05 " + a + " unknown\n",
        "published 5 " + a + "  unknown\n",
        "published 5 " + a + " unknown \n",
        "published 5 " + a + "\n",
        "published 5 " + Text(64, 'A') + " unknown\n",
        "published 5 " + a + " " + commit.substr(1) + "\n",
        "published 5 " + a + " none\n",
        "pulled 5 by 0 from " + a + "\n",
        "pulled 5 by 6 of " + a + "\n",
        "pulled 5 by 6 from " + a.substr(1) + "\n",
        "released 5 " + a + " unknown\n",
        "\n",
    };
    for (const Text& line : lines) {
        ASSERT_TRUE(WriteFileReplacing(ReleaseRecordPath(key), signedRecord(head + line), error));
        EXPECT_FALSE(ReadReleaseRecord(key, read, error)) << line;
        EXPECT_NE(error.find("is no release record"), std::string::npos) << line << error;
    }
    // The first form lists nothing.
    ASSERT_TRUE(WriteFileReplacing(ReleaseRecordPath(key),
                                   signedRecord(first + "published 4 " + a + " unknown\n"), error));
    EXPECT_FALSE(ReadReleaseRecord(key, read, error));
}

// The commit a build names, and the copy of a build under another release.
TEST(VendorSigning, BuildCommitAndRestamp) {
    const Text commit = "0123456789abcdef0123456789abcdef01234567";
    const Bytes tag = "DAdude commit ";
    // Only a single marker followed by 40 lower-case hex digits, not all zeros, names a commit;
    // every other case gives "unknown".
    const struct {
        const char* name;
        Bytes exe;
        const char* commit;
    } commits[] = {
        {"one marker", WithMarker("00000000000000000005") + tag + commit + Bytes("\0", 1), commit.c_str()},
        {"at the very end", Bytes("MZ") + tag + commit, commit.c_str()},
        {"none", WithMarker("00000000000000000005"), "unknown"},
        {"40 zeros: built outside a checkout", Bytes("MZ") + tag + Text(40, '0'), "unknown"},
        {"upper-case", Bytes("MZ") + tag + "0123456789ABCDEF0123456789abcdef01234567", "unknown"},
        {"cut short", Bytes("MZ") + tag + commit.substr(0, 39), "unknown"},
        {"two markers", Bytes("MZ") + tag + commit + " " + tag + commit, "unknown"},
    };
    for (const auto& c : commits) EXPECT_EQ(FindBuildCommit(c.exe), c.commit) << c.name;

    // Release 5 followed by "code", so each re-stamped copy can be compared byte for byte with a
    // freshly built one.
    const Bytes five = WithMarker("00000000000000000005") + "code";
    // The new number is zero-padded to twenty digits; a number past the cap, 0, an exe with no
    // marker and one with two markers are all refused, leaving the output at its sentinel.
    const struct {
        const char* name;
        Bytes exe;
        uint64_t release;
        Bytes restamped;  // empty: refused
    } stamps[] = {
        {"the next release", five, 6, WithMarker("00000000000000000006") + "code"},
        {"a wide number", five, 1234567890123, WithMarker("00000001234567890123") + "code"},
        {"the cap", five, kMaxRelease, WithMarker("00009007199254740992") + "code"},
        {"past the cap", five, kMaxRelease + 1, ""},
        {"release 0", five, 0, ""},
        {"no marker", Bytes("MZ\0 a build without a number", 28), 6, ""},
        {"two markers", five + five, 6, ""},
    };
    for (const auto& c : stamps) {
        Bytes out = "untouched";
        std::string error;
        EXPECT_EQ(RestampBuildRelease(c.exe, c.release, out, error), !c.restamped.empty()) << c.name;
        EXPECT_EQ(out, c.restamped.empty() ? Bytes("untouched") : c.restamped) << c.name;
    }
}

// A PE image of 230 bytes: the DOS header pointing at 0x40, the PE
// signature, an empty COFF header, a 32-bit optional header of 96 bytes with
// the checksum at 0x40 + 24 + 64, then the release marker and some code.
Bytes TinyPeImage(const char* digits, uint32_t checksum) {
    // Sizes add up as 64 + 4 + 20 + 96 = 184, then 21 bytes of marker text, 20 digits and "code!",
    // giving 230.
    Bytes image(0x40, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    // The DOS header's offset field at 0x3c points to the PE signature at 0x40.
    image[0x3c] = 0x40;
    image += Bytes("PE\0\0", 4) + Bytes(20, '\0');
    Bytes optional(96, '\0');
    // Little-endian 0x10b, the magic of a 32-bit optional header, tells where the checksum field
    // lies.
    optional[0] = 0x0b;
    optional[1] = 0x01;
    // The checksum is stored little-endian at offset 64 of the optional header.
    for (int i = 0; i < 4; ++i) optional[64 + i] = static_cast<char>((checksum >> (8 * i)) & 0xff);
    return image + optional + "DAdude build release " + digits + "code!";
}

// The checksums are the linker's sum over these very bytes (worked out
// apart from the tool, with scripts/check_exe.py's pe_checksum).
TEST(VendorSigning, ARestampedBuildCarriesTheChecksumOfItsBytes) {
    // A nonzero checksum must be computed anew for the re-stamped bytes, while a zero checksum is
    // left at zero.
    const struct {
        const char* name;
        Bytes exe;
        Bytes restamped;
    } cases[] = {
        {"a checksum is computed again", TinyPeImage("00000000000000000005", 0x5e18),
         TinyPeImage("00000000000000000006", 0x5e19)},
        {"no checksum stays none", TinyPeImage("00000000000000000005", 0), TinyPeImage("00000000000000000006", 0)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.exe.size(), 230u);
        Bytes out;
        std::string error;
        ASSERT_TRUE(RestampBuildRelease(c.exe, 6, out, error)) << c.name << ": " << error;
        EXPECT_EQ(out, c.restamped) << c.name;
    }
}

TEST(VendorSigning, BuildReleaseFollows) {
    const Text a(64, 'a'), b(64, 'b');
    // One case shows the cap on jumps: after 5, release 1005 is the furthest accepted (5 + 1000)
    // and 1006 is refused; with nothing signed before, only the cap limits the number.
    const struct {
        uint64_t release;
        Text build;
        uint64_t last;
        Text lastBuild;
        bool follows;
    } cases[] = {
        {1, a, 0, "", true},   // the first one
        {6, a, 5, b, true},    // above
        {5, a, 5, a, true},    // the same build again (a second folder, a renewed expiry)
        {5, b, 5, a, false},   // another build under the same number
        {4, a, 5, a, false},   // below
        {5, a, 5, "", false},  // the same number, of a build the tool cannot name
        {1005, a, 5, b, true},  // the furthest jump builds take
        {1006, a, 5, b, false},  // one more, which every build refuses
        {5000, a, 0, "", true},  // nothing signed before: only the cap counts
        {kMaxRelease, a, kMaxRelease - 1, b, true},
        {kMaxRelease + 1, a, kMaxRelease, b, false},
        {UINT64_MAX, a, 0, "", false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(BuildReleaseFollows(c.release, c.build, c.last, c.lastBuild, why), c.follows)
            << c.release << " after " << c.last << ": " << why;
    }
}

// The tool itself: a new folder does not restart the numbers, and two
// folders cannot carry two builds under one number.
TEST(VendorSigning, PublishFollowsTheKeysRecordInEveryFolder) {
    TempFolder keys, first, second, builds;
    std::string error;
    ASSERT_TRUE(GenerateVendorKey(keys.path.string(), error)) << error;
    // Runs the built tool as a child with its output discarded; exit status 0 counts as success.
    const auto publish = [&](const std::string& exe, const TempFolder& out) {
        const std::string command = std::string(DADUDE_PUBLISH_EXE) + " publish --exe " + exe + " --out " +
                                    out.path.string() + " --key " + (keys / kVendorKeyFile) + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    };
    // Each build carries its own code bytes, so two exes with the same release number have
    // different SHA-256s.
    const auto build = [&](const std::string& name, const Text& digits, const Text& code) {
        WriteFileReplacing(builds / name, WithMarker(digits) + code, error);
        return builds / name;
    };
    const std::string five = build("five.exe", "00000000000000000005", "one");
    const std::string otherFive = build("other-five.exe", "00000000000000000005", "two");
    const std::string four = build("four.exe", "00000000000000000004", "three");
    const std::string six = build("six.exe", "00000000000000000006", "four");
    ASSERT_TRUE(publish(five, first));
    // The key's record already holds release 5 as another build, so a folder with nothing in it is
    // no fresh start.
    EXPECT_FALSE(publish(otherFive, second)) << "another build as release 5, in a new folder";
    // A refused publication writes nothing into the new folder.
    EXPECT_FALSE(fs::exists(second / "launcherversion.html"));
    EXPECT_FALSE(publish(four, second)) << "below the record, in a new folder";
    EXPECT_TRUE(publish(five, second)) << "the same build, to a second folder";
    EXPECT_TRUE(publish(five, first)) << "the same build again, for a later expiry";
    ASSERT_TRUE(publish(six, second));
    // The record now stands at 6, so even the folder that still serves 5 cannot have it signed
    // again.
    EXPECT_FALSE(publish(five, first)) << "the record is at 6 now";

    // The catalogue's numbers continue from the record too.
    WriteFileReplacing(first / "a.exe", "product", error);
    WriteFileReplacing(first / "listAll.html", "甲----a.exe\r\n", error);
    WriteFileReplacing(second / "a.exe", "product", error);
    WriteFileReplacing(second / "listAll.html", "甲----a.exe\r\n", error);
    // Gives the catalogue release the signing left in the folder, or 0 when the tool or the read
    // fails.
    const auto sign = [&](const TempFolder& folder) {
        const std::string command = std::string(DADUDE_PUBLISH_EXE) + " sign-catalogue --file " +
                                    (folder / "listAll.html") + " --dir " + folder.path.string() + " --key " +
                                    (keys / kVendorKeyFile) + " >/dev/null 2>&1";
        uint64_t release = 0;
        return std::system(command.c_str()) == 0 && PreviousCatalogueRelease(folder.path.string(), release, error)
                   ? release
                   : 0;
    };
    EXPECT_EQ(sign(first), 1u);
    EXPECT_EQ(sign(first), 2u);
    // The catalogue number continues from the key's record, not from the folder, so the second
    // folder gets 3.
    EXPECT_EQ(sign(second), 3u) << "a new folder does not start again at 1";

    // A changed record stops the tool until the vendor looks.
    Bytes record = FileBytes(ReleaseRecordPath(keys / kVendorKeyFile));
    // Changing the signed number breaks the record's signature, so both commands must stop until
    // the record is looked at.
    record.replace(record.find("update 6"), 8, "update 2");
    WriteFileReplacing(ReleaseRecordPath(keys / kVendorKeyFile), record, error);
    EXPECT_FALSE(publish(six, first));
    EXPECT_EQ(sign(first), 0u);
}

// The tool's files, checked by the program's own update check with the
// vendor's key: the signed build installs; one changed byte anywhere in the
// statement, the list or a piece, or an older release than the accepted
// one, is refused.
struct ServedTree {
    std::string dir;
    // Any path listed here is served with these bytes in place of the file on disk.
    std::map<Text, Bytes> altered;  // server path -> served instead

    Bytes Get(const Text& url, size_t maxBytes, int* status) const {
        // Strips the origin the check is configured with, leaving the server path that dir is
        // joined to.
        const Text path = url.substr(Text("http://update.test:5173").size());
        Bytes body;
        const auto it = altered.find(path);
        const bool found = it != altered.end() ? (body = it->second, true) : ReadFileBytes(dir + path, body);
        // A missing body, or one over maxBytes, comes back empty; status is 200 only for a
        // non-empty body, so an empty served file reads as a failed fetch.
        if (!found || body.size() > maxBytes) body.clear();
        if (status) *status = found && !body.empty() ? 200 : 0;
        return body;
    }
};

// The program's gate with OpenSSL in place of the system's cryptography
// and the system clock.
class OpenSslGate : public SignedReleaseGate {
public:
    OpenSslGate(const Bytes& key, uint64_t accepted, uint64_t& recorded)
        : SignedReleaseGate(0), key_(key), accepted_(accepted), recorded_(recorded) {}

protected:
    Text Sha256Hex(const Bytes& data) override { return ::Sha256Hex(data); }
    bool VerifyVendorSignature(const Bytes& m, const Bytes& s) override { return ::VerifyVendorSignature(key_, m, s); }
    // The gate reports accepted as the release already taken, so a statement below it counts as a
    // downgrade.
    ReleaseRecords ReadReleaseRecords() override { return ReleaseRecords{0, accepted_}; }
    void RecordAcceptedRelease(uint64_t release) override { recorded_ = release; }
    uint64_t NowUtcSeconds() override { return Now(); }

private:
    Bytes key_;
    uint64_t accepted_;
    uint64_t& recorded_;
};

UpdateOutcome RunProgramCheck(const ServedTree& tree, const Bytes& key, uint64_t accepted, Bytes& installed,
                              uint64_t& recorded) {
    // Only the running build exists at first; writes and removals made by the check land in this
    // map.
    std::map<Text, Bytes> files = {{"C:\\app/tool.exe", "the running build"}};
    UpdateEnvironment env;
    env.updateOrigin = "http://update.test:5173";
    env.runDirectory = "C:\\app";
    env.executableName = "tool.exe";
    // Every hook captures locals by reference, which stays valid because they are used only inside
    // RunUpdateCheck below.
    env.HttpGet = [&tree](const Text& url, size_t maxBytes, int* status) { return tree.Get(url, maxBytes, status); };
    env.FileExists = [&files](const Text& p) { return files.count(p) > 0; };
    env.ReadWholeFile = [&files](const Text& p, Bytes& c) {
        const auto it = files.find(p);
        if (it == files.end()) return false;
        c = it->second;
        return true;
    };
    env.ReadFileUpTo = [&files](const Text& p, size_t maxBytes, Bytes& c, bool* tooLarge) {
        const auto it = files.find(p);
        if (it == files.end()) return false;
        if (it->second.size() > maxBytes) {
            if (tooLarge) *tooLarge = true;
            return false;
        }
        c = it->second;
        return true;
    };
    env.WriteFileAtomically = [&files](const Text& p, const Bytes& c) { return files[p] = c, true; };
    env.RemoveFile = [&files](const Text& p) { return files.erase(p) > 0; };
    env.ListFiles = [](const Text&) { return TextList(); };
    env.SetStatus = [](const Text&) {};
    env.EnableRetry = [](bool) {};
    env.HideWindow = [] {};
    env.SignalUpToDate = [] {};
    // Always the lower bound, so any random choice the check makes comes out the same on every
    // run.
    env.RandomInRange = [](int low, int) { return low; };
    // Captures the build that would be installed instead of replacing anything, and reports
    // success.
    env.ReplaceSelfAndRestart = [&installed](const Bytes& build, Text&, bool&) { return installed = build, true; };
    env.LogLine = [](const Text&) {};
    env.releaseGate = std::make_shared<OpenSslGate>(key, accepted, recorded);
    return RunUpdateCheck(env);
}

TEST(VendorSigning, ThePublishedTreeIsWhatTheProgramInstalls) {
    TempFolder keys, server;
    std::string error;
    ASSERT_TRUE(GenerateVendorKey(keys.path.string(), error)) << error;
    Bytes build;
    // 250 bytes that vary, so flipping any byte of a piece changes its content.
    for (int i = 0; i < 250; ++i) build += static_cast<char>(i * 31 + 7);
    ASSERT_TRUE(PublishSigned(keys, server.path.string(), build, 7, error)) << error;
    const Bytes key = PublicKeyIn(keys);

    ServedTree tree{server.path.string(), {}};
    Bytes installed;
    uint64_t recorded = 0;
    // A statement for release 7 is accepted when the floor is 7, and the release is recorded; with
    // the floor at 8 it counts as a downgrade and fails.
    ASSERT_EQ(RunProgramCheck(tree, key, 7, installed, recorded), UpdateOutcome::Replaced);
    EXPECT_EQ(installed, build);
    EXPECT_EQ(recorded, 7u);
    EXPECT_EQ(RunProgramCheck(tree, key, 8, installed, recorded), UpdateOutcome::Failed) << "a downgrade";

    TextList paths = {"/launchersign.html", "/launcherlist.html"};
    for (const Text& line : SplitText(FileBytes(server / "launcherlist.html"), "\r\n")) paths.push_back(line);
    // The statement, the list and the three paths the list names make five.
    ASSERT_EQ(paths.size(), 5u);
    for (const Text& path : paths) {
        const Bytes original = FileBytes(tree.dir + path);
        for (size_t i = 0; i < original.size(); ++i) {
            ServedTree changed{tree.dir, {{path, original}}};
            // Flips one bit (XOR 0x10) in a single byte of a single served file for each run.
            changed.altered[path][i] = static_cast<char>(original[i] ^ 0x10);
            installed.clear();
            // A statement that no longer reads as one is an out-of-date
            // signature (reported, the program goes on); anything else that
            // was changed fails like a network error. Neither installs.
            const UpdateOutcome outcome = RunProgramCheck(changed, key, 0, installed, recorded);
            ReleaseStatement parsed;
            Bytes signedPart, signature;
            // Only a statement that no longer parses counts as out of date; every other change
            // fails signature or digest checks.
            const bool unreadable = path == "/launchersign.html" &&
                                    !ParseSignedStatement(changed.altered[path], parsed, signedPart, signature);
            EXPECT_EQ(outcome, unreadable ? UpdateOutcome::SignatureOutOfDate : UpdateOutcome::Failed)
                << path << " byte " << i;
            EXPECT_TRUE(installed.empty());
        }
    }

    // Signed for a time that has passed: installed by no build.
    TempFolder expiredServer;
    // Signed to expire one second before now, so even a correctly signed statement is out of date.
    ASSERT_TRUE(PublishSigned(keys, expiredServer.path.string(), build, 7, error, Now() - 1)) << error;
    installed.clear();
    EXPECT_EQ(RunProgramCheck(ServedTree{expiredServer.path.string(), {}}, key, 0, installed, recorded),
              UpdateOutcome::SignatureOutOfDate);
    EXPECT_TRUE(installed.empty());

    // Another vendor's signature over the very same statement.
    TempFolder otherKeys;
    ASSERT_TRUE(GenerateVendorKey(otherKeys.path.string(), error)) << error;
    // The same tree checked against another vendor's public key fails verification.
    EXPECT_EQ(RunProgramCheck(tree, PublicKeyIn(otherKeys), 0, installed, recorded), UpdateOutcome::Failed);
}

// What a PC does with the tool's rollout files, through the program's own
// signed check: the staged folder is a whole publication a PC in the
// rollout installs; after a pull, a PC that took the bad release (its floor
// at 5) installs the re-stamped good build and records release 6.
TEST(VendorSigning, StagedAndPulledBuildsAreWhatTheProgramInstalls) {
    TempFolder keys, server, builds;
    std::string error;
    ASSERT_TRUE(GenerateVendorKey(keys.path.string(), error)) << error;
    const Bytes key = PublicKeyIn(keys);
    // Good carries release 4 and bad release 5; 300 filler bytes tell them apart after
    // re-stamping.
    const Bytes good = WithMarker("00000000000000000004") + Bytes(300, 'g');
    const Bytes bad = WithMarker("00000000000000000005") + Bytes(300, 'b');
    ASSERT_TRUE(WriteFileReplacing(builds / "good.exe", good, error));
    ASSERT_TRUE(WriteFileReplacing(builds / "bad.exe", bad, error));
    const auto tool = [&](const std::string& words) {
        const std::string command = std::string(DADUDE_PUBLISH_EXE) + " " + words + " --out " +
                                    server.path.string() + " --key " + (keys / kVendorKeyFile) + " >/dev/null 2>&1";
        return std::system(command.c_str());
    };
    ASSERT_EQ(tool("publish --exe " + (builds / "good.exe")), 0);
    // Staging bad for a rollout of 25 leaves the top folder serving good and puts bad in a staged
    // folder.
    ASSERT_EQ(tool("publish --exe " + (builds / "bad.exe") + " --rollout 25"), 0);

    Bytes installed;
    uint64_t recorded = 0;
    // A PC at floor 4 that reads the staged folder installs bad and records 5.
    EXPECT_EQ(RunProgramCheck(ServedTree{server / "staged", {}}, key, 4, installed, recorded), UpdateOutcome::Replaced);
    EXPECT_EQ(installed, bad);
    EXPECT_EQ(recorded, 5u);
    installed.clear();
    EXPECT_EQ(RunProgramCheck(ServedTree{server.path.string(), {}}, key, 4, installed, recorded),
              UpdateOutcome::Replaced)
        << "the current files still give the good build";
    EXPECT_EQ(installed, good);

    // Pulling signs good again, re-stamped above the bad release, so PCs whose floor is 5 can take
    // it.
    ASSERT_EQ(tool("pull --exe " + (builds / "good.exe")), 0);
    installed.clear();
    EXPECT_EQ(RunProgramCheck(ServedTree{server.path.string(), {}}, key, 5, installed, recorded),
              UpdateOutcome::Replaced);
    // Only the marker's digits change, from 4 to 6; the rest of good stays byte for byte.
    EXPECT_EQ(installed, WithMarker("00000000000000000006") + Bytes(300, 'g'));
    EXPECT_EQ(recorded, 6u);
}

}  // namespace
