// The vendor key on the publishing side (OpenSSL): making a key pair,
// signing a release statement, and checking a signature the way the
// program does, so that a published tree can be verified before users see it.
//
// vendor.key is the private key as PEM (PKCS #8), readable by its owner only;
// keep it offline. vendor.pub is what a keyed build compiles in:
//
//   DAdude vendor key 1
//   <128 lower-case hex digits: X then Y of the P-256 point>
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/text.h"

constexpr char kVendorKeyFile[] = "vendor.key";
constexpr char kVendorPubFile[] = "vendor.pub";

// Writes dir/vendor.key (mode 0600) and dir/vendor.pub. Refuses to replace
// an existing vendor.key: a lost key cannot sign for the builds in the field.
bool GenerateVendorKey(const std::string& dir, std::string& error);

// The 64-byte public key (X || Y) of a vendor.pub text.
bool ParseVendorPub(const Bytes& text, Bytes& publicKey);

// An ECDSA P-256 signature over SHA-256 of message, as r || s (64 bytes),
// with the PEM private key at keyPath; also gives the matching public key.
bool SignWithVendorKey(const std::string& keyPath, const Bytes& message, Bytes& signature, Bytes& publicKey,
                       std::string& error);

// What the program checks: signature (r || s) over message by publicKey.
bool VerifyVendorSignature(const Bytes& publicKey, const Bytes& message, const Bytes& signature);

// SHA-256 as 64 lower-case hex digits.
Text Sha256Hex(const Bytes& data);

struct PublishedUpdate;
struct ReleaseStatement;
struct RolloutStatement;

// The release number compiled into exe (build_release.h): its marker must
// occur exactly once and name a number above 0. The tool never counts a
// number itself: the build's own number is its floor on the users' machines,
// so the statement must name exactly that one.
bool FindBuildRelease(const Bytes& exe, uint64_t& release, std::string& error);

// A copy of exe whose release marker (found as FindBuildRelease finds it)
// holds release instead, zero-padded; every other byte stays but the PE
// checksum, which (when the build carries one) is computed again. False, with
// the reason, for an exe FindBuildRelease refuses or a release past the cap.
bool RestampBuildRelease(const Bytes& exe, uint64_t release, Bytes& restamped, std::string& error);

// The commit a build was made from: the marker "DAdude commit " followed by
// 40 lower-case hex digits, when it occurs exactly once and names a commit
// (not 40 zeros, which a build outside a checkout carries); else
// kUnknownCommit.
Text FindBuildCommit(const Bytes& exe);

// "launcherrelease.txt", written beside the release statement: which build
// a release is, for an auditor who rebuilds it.
//
//   release <N>
//   sha256 <64 hex of the exe as published>
//   commit <40 hex, or "unknown">
constexpr char kReleaseNoteFile[] = "launcherrelease.txt";
Text ReleaseNoteText(uint64_t release, const Text& sha256, const Text& commit);

// The release number of dir's launchersign.html (of this form or the one
// before it, which had no expiry): 0 when there is none, false when there is
// one that cannot be read (a fresh start below it would be refused by every
// user who took a later release). buildSha256, when given, gets the SHA-256
// of the build it names (empty for the form before, or when there is none).
bool PreviousRelease(const std::string& dir, uint64_t& release, std::string& error,
                     Text* buildSha256 = nullptr);

// The key's own record of the last numbers it signed, kept beside it (in the
// folder of vendor.key) and signed with it. Users refuse any number below
// the highest they took, whatever folder it is served from: a new or
// restored output folder must not start again at 1, and two folders must
// not carry two different builds under one number. So the tool checks each
// signing against this record as well as against the served folder.
//
//   DAdude release record 2
//   update <N: the last build's release, 0 when none was signed>
//   build <64 hex: SHA-256 of that build; 64 zeros when none>
//   catalogue <M: the last catalogue statement's release, 0 when none>
//   published <release> <64 hex: the build's SHA-256> <40 hex commit, or "unknown">
//   ...       (one line for every build signed for updates, oldest first)
//   pulled <release replaced> by <release of the re-stamped build> from <64 hex: the build re-stamped>
//   ...       (one line for every pull)
//   signature <128 hex: ECDSA P-256 over SHA-256 of the lines above>
//
// Records written before builds were listed have the header "DAdude release
// record 1" and no published or pulled lines; they are still read (their
// last build then is the one published line), and a record that lists
// nothing is still written in that form.
constexpr char kReleaseRecordFile[] = "vendor.releases";
// Far above any vendor's history (a line is about 130 bytes); a larger file
// is refused unread.
constexpr size_t kMaxReleaseRecordBytes = 4 * 1024 * 1024;
// "unknown" for a build that carries no commit.
constexpr char kUnknownCommit[] = "unknown";
struct PublishedBuild {
    uint64_t release = 0;
    Text sha256;  // 64 lower-case hex digits
    Text commit;  // 40 lower-case hex digits, or kUnknownCommit
};
struct PulledRelease {
    uint64_t replaced = 0;  // the highest release signed before the pull
    uint64_t by = 0;        // the re-stamped build's release
    Text fromSha256;        // the build that was re-stamped
};
struct ReleaseRecord {
    uint64_t update = 0;
    Text buildSha256;  // empty when update is 0
    uint64_t catalogue = 0;
    std::vector<PublishedBuild> builds{};
    std::vector<PulledRelease> pulls{};
};
// Adds a published line for the build unless the record has one for it
// already (the same build signed again, or for a second folder).
void RecordPublishedBuild(ReleaseRecord& record, uint64_t release, const Text& sha256, const Text& commit);
// Whether the key signed the build with SHA-256 sha256 for updates: a
// published line, or (for a record of the first form) its last build. Its
// release, when it did.
bool RecordNamesBuild(const ReleaseRecord& record, const Text& sha256, uint64_t& release);
std::string ReleaseRecordPath(const std::string& keyPath);
// The record beside keyPath: all zeros when there is none yet; false when
// there is one that is not in the form above or that this key did not sign
// (it then gives no number to stay above, and the vendor must look).
bool ReadReleaseRecord(const std::string& keyPath, ReleaseRecord& record, std::string& error);
// Signs the record with the key and writes it beside it (by rename).
bool WriteReleaseRecord(const std::string& keyPath, const ReleaseRecord& record, std::string& error);
// Whether the build with SHA-256 buildSha256 may be signed as release after
// a last release lastRelease of the build lastBuildSha256: above it, or the
// very same build under the same number (published to a second folder, or
// signed again before its statement expires). why says what is wrong.
bool BuildReleaseFollows(uint64_t release, const Text& buildSha256, uint64_t lastRelease,
                         const Text& lastBuildSha256, std::string& why);

// The expiry of a statement signed at now (UTC seconds) for days days: the
// tool signs for 1 to kMaxSignedLifetimeSeconds (util/signed_statement.h).
bool ExpiryAfterDays(uint64_t now, uint64_t days, uint64_t& expires);
constexpr uint64_t kDefaultExpiryDays = 30;

// Signs the statement for update (release: the build's number; expires: UTC
// seconds) and gives the file's text. The key is checked before anything is
// written.
bool MakeSignedStatement(const PublishedUpdate& update, const Bytes& build, uint64_t release, uint64_t expires,
                         const std::string& keyPath, Text& statementText, std::string& error);

// The 64-byte public half of the key at keyPath.
bool VendorPublicKeyOf(const std::string& keyPath, Bytes& publicKey, std::string& error);

// Signs statement (its expiry included) with the key and gives the file's
// text.
bool SignReleaseStatement(const ReleaseStatement& statement, const std::string& keyPath, Text& statementText,
                          std::string& error);
bool SignRolloutStatement(const RolloutStatement& statement, const std::string& keyPath, Text& statementText,
                          std::string& error);

// The release statement or rollout statement at path, read and checked
// against publicKey. False, with the reason, for a file that is missing,
// not of that form, or not signed with that key.
bool ReadVerifiedReleaseStatement(const std::string& path, const Bytes& publicKey, ReleaseStatement& statement,
                                  std::string& error);
bool ReadVerifiedRolloutStatement(const std::string& path, const Bytes& publicKey, RolloutStatement& statement,
                                  std::string& error);

// A catalogue line (UTF-8) that names a product, as the program reads it
// after its conversion to code page 936: its exeName in UTF-8, and where
// its second field ends (npos when the line has no third field).
bool ProductOfCatalogueLine(const Text& line, Text& exeName, size_t& secondEnd);

// The catalogue with every product's SHA-256 as the third field of its line
// (the program reads fields 1 and 2 only, so clients without a key see no
// change). Everything else stays byte for byte: blank lines, lines that
// name no product, fields after the third, the final CR LF. readProduct
// gives a product's bytes by exeName. False, with one problem per line,
// when a product cannot be read or a third field holds something other than
// a SHA-256.
bool CatalogueWithDigests(const Bytes& catalogue, const std::function<bool(const Text& exeName, Bytes& content)>& readProduct,
                          Bytes& out, std::vector<std::string>& problems);

// "sign-catalogue": rewrites the catalogue at cataloguePath with the digests
// of the products in productDir, then writes listAllsign.html beside it
// (last, by rename), signing its exact bytes. Nothing is written when there
// is a problem.
// release: the catalogue statement's number, above the one written before;
// expires: UTC seconds.
bool SignCatalogue(const std::string& cataloguePath, const std::string& productDir, const std::string& keyPath,
                   uint64_t release, uint64_t expires, std::vector<std::string>& problems);

// The release number of the catalogue statement (listAllsign.html) in dir
// (of this form or the one before it, which had no expiry): 0 when there is
// none, false when there is one that cannot be read as one (the first form
// without a number, or a damaged file).
bool PreviousCatalogueRelease(const std::string& dir, uint64_t& release, std::string& error);
