/*
 * Signs and verifies with the vendor's P-256 key, and reads and writes the signed files the
 * publish tool keeps. GenerateVendorKey makes the key once, as an unencrypted PEM private key plus
 * a one-line hex public key. Every later signing reloads the PEM through SignWithVendorKey, which
 * also returns the 64-byte public point, so callers can verify with the same key. Signatures are
 * 64 raw bytes, r then s; they become DER only when passed to OpenSSL. Around this sit the signed
 * release record beside the key, the numbers of earlier statements, the catalogue rewritten with
 * product digests, and restamping an exe's release digits with its PE checksum computed again.
 */
#include "vendor_signing.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_statement.h"
#include "catalogue_check.h"
#include "publish_files.h"
#include "update/build_commit.h"
#include "update/build_release.h"
#include "update/release_statement.h"
#include "update/rollout_statement.h"

namespace fs = std::filesystem;

namespace {

// The public key file's first line. ParseVendorPub wants exactly this line, then 128 hex digits
// and an LF, so the file is 20 + 129 = 149 bytes.
const char kPubHeader[] = "DAdude vendor key 1\n";

// SubjectPublicKeyInfo of a P-256 key up to its uncompressed point: what
// OpenSSL needs in front of 0x04 || X || Y to read the key.
const unsigned char kP256SpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                                         0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01,
                                         0x07, 0x03, 0x42, 0x00, 0x04};

// Deleters for the unique_ptr aliases below, so OpenSSL objects are freed on every early return.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, CtxFree>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, SigFree>;

// X || Y of a P-256 key, from its SubjectPublicKeyInfo.
bool PublicKeyOf(EVP_PKEY* key, Bytes& publicKey) {
    // i2d_PUBKEY allocates der, and both paths free it. Only a P-256 key in uncompressed form has
    // exactly the prefix's length plus 64 bytes. Any other length is refused before any byte is
    // compared.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length != static_cast<int>(sizeof kP256SpkiPrefix) + 64) {
        OPENSSL_free(der);
        return false;
    }
    const bool p256 = std::equal(kP256SpkiPrefix, kP256SpkiPrefix + sizeof kP256SpkiPrefix, der);
    // publicKey is filled before p256 is known, so on false its content is meaningless and callers
    // must not use it.
    publicKey.assign(reinterpret_cast<const char*>(der) + sizeof kP256SpkiPrefix, 64);
    OPENSSL_free(der);
    return p256;
}

// Rebuilds the SubjectPublicKeyInfo from the fixed prefix and X || Y, then lets OpenSSL parse it.
// The result is null for a size other than 64 or for a point OpenSSL rejects. ParseVendorPub uses
// that null as its curve check.
Pkey PublicKeyFrom(const Bytes& xy) {
    if (xy.size() != 64) return nullptr;
    std::string der(reinterpret_cast<const char*>(kP256SpkiPrefix), sizeof kP256SpkiPrefix);
    der += xy;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
    return Pkey(d2i_PUBKEY(nullptr, &at, static_cast<long>(der.size())));
}

// O_EXCL makes the call fail on an existing file, so nothing is overwritten. fchmod sets the exact
// mode even if the umask narrowed the one given to open. On a failed write or fsync the partial
// file is unlinked, so no truncated key is left.
bool WriteNew(const std::string& path, const std::string& content, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool ok = fchmod(fd, mode) == 0 &&
                    write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                    fsync(fd) == 0;
    close(fd);
    if (!ok) unlink(path.c_str());
    return ok;
}

}  // namespace

// SHA-256 of the bytes as given, returned as HexOf text of the 32-byte digest.
Text Sha256Hex(const Bytes& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return HexOf(Bytes(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Accepts only the exact layout that GenerateVendorKey writes: header, 128 hex digits, LF. On
// success publicKey holds the 64 bytes X || Y. On any failure publicKey keeps its old value.
bool ParseVendorPub(const Bytes& text, Bytes& publicKey) {
    const size_t header = sizeof kPubHeader - 1;
    if (text.size() != header + 129 || text.compare(0, header, kPubHeader) != 0 || text.back() != '\n') return false;
    Bytes xy;
    if (!BytesOfHex(text.substr(header, 128), xy)) return false;
    if (!PublicKeyFrom(xy)) return false;  // not a point on the curve
    publicKey = xy;
    return true;
}

// Refuses when either file already exists, so an existing pair is never replaced. The private key
// is written first with mode 0600, then the public key with 0644. If the second write fails, the
// first file is removed, so a lone private key is not left behind. An error from
// create_directories is ignored here; it shows up as a failed write instead.
bool GenerateVendorKey(const std::string& dir, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string keyPath = (fs::path(dir) / kVendorKeyFile).string();
    const std::string pubPath = (fs::path(dir) / kVendorPubFile).string();
    if (fs::exists(keyPath, ec) || fs::exists(pubPath, ec)) {
        error = "a vendor key is already in " + dir + "; it is not replaced";
        return false;
    }
    Pkey key(EVP_EC_gen("P-256"));
    if (!key) {
        error = "cannot make a P-256 key";
        return false;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    std::string pem;
    if (bio && PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<size_t>(size));
    }
    BIO_free(bio);
    Bytes publicKey;
    if (pem.empty() || !PublicKeyOf(key.get(), publicKey)) {
        error = "cannot write the key";
        return false;
    }
    if (!WriteNew(keyPath, pem, 0600)) {
        error = "cannot write " + keyPath;
        return false;
    }
    if (!WriteNew(pubPath, kPubHeader + HexOf(publicKey) + "\n", 0644)) {
        unlink(keyPath.c_str());
        error = "cannot write " + pubPath;
        return false;
    }
    return true;
}

// Loads the PEM key, rejects any key that is not P-256, and signs the SHA-256 of message. Callers
// that want only the public key pass an empty message and discard the signature. OpenSSL's DER
// signature is turned into r and s, each left-padded to 32 bytes. An r of 31 significant bytes
// gets one leading zero, so the signature is always 64 bytes.
bool SignWithVendorKey(const std::string& keyPath, const Bytes& message, Bytes& signature, Bytes& publicKey,
                       std::string& error) {
    FILE* file = std::fopen(keyPath.c_str(), "r");
    if (!file) {
        error = "cannot read " + keyPath;
        return false;
    }
    Pkey key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (!key || !PublicKeyOf(key.get(), publicKey)) {
        error = keyPath + " is not a P-256 vendor key";
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    size_t length = 0;
    // First EVP_DigestSign call, with a null buffer: it only reports an upper bound for the DER
    // signature's length.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        error = "cannot sign";
        return false;
    }
    std::string der(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&der[0]), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        error = "cannot sign";
        return false;
    }
    const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
    EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(length)));
    unsigned char rs[64];
    if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs + 32, 32) != 32) {
        error = "cannot encode the signature";
        return false;
    }
    signature.assign(reinterpret_cast<const char*>(rs), sizeof rs);
    return true;
}

// Turns the 64-byte r || s back into a DER ECDSA-Sig and checks it over SHA-256 of message. It
// returns false for a wrong size, for a public key PublicKeyFrom rejects, or for a failed check.
bool VerifyVendorSignature(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
    if (signature.size() != 64) return false;
    Pkey key = PublicKeyFrom(publicKey);
    EcdsaSig sig(ECDSA_SIG_new());
    if (!key || !sig) return false;
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()) + 32, 32, nullptr);
    // After a successful ECDSA_SIG_set0, sig owns r and s. They are freed by hand only when set0
    // failed, or when one of them could not be made.
    if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    // A non-positive length means no DER buffer was allocated, so there is nothing to free.
    if (length <= 0) return false;
    MdCtx ctx(EVP_MD_CTX_new());
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), der, static_cast<size_t>(length),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

namespace {

// The release number of the statement file dir/name, read by parse: 0 when
// there is no such file, false when it cannot be read as one.
bool PreviousNumber(const std::string& dir, const char* name, const char* what,
                    const std::function<bool(const Bytes& text, uint64_t& release)>& parse, uint64_t& release,
                    std::string& error) {
    // A missing file gives release 0, meaning nothing was signed before. A file that exists but
    // cannot be read or parsed is an error rather than 0, so a damaged file cannot lower the floor
    // to nothing.
    const std::string path = (fs::path(dir) / name).string();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        release = 0;
        return true;
    }
    Bytes text;
    uint64_t number = 0;
    if (!ReadFileBytes(path, text) || !parse(text, number)) {
        error = path + " is no " + what;
        return false;
    }
    release = number;
    return true;
}

// The number on the release line of a statement of the form before this
// one: header, then "release <n>\n". Only the number is read; the vendor
// signed it once, and only the tool's own folder is trusted here.
bool EarlierFormRelease(const Bytes& text, const char* header, uint64_t& number) {
    // For example, "DAdude release 1\nrelease 7\n..." gives 7. A zero, a leading zero, or a
    // missing LF after the number makes it fail.
    const Text start = Text(header) + "release ";
    if (text.compare(0, start.size(), start) != 0) return false;
    const size_t end = text.find('\n', start.size());
    if (end == Text::npos) return false;
    return ParseCanonicalDecimal(text.substr(start.size(), end - start.size()), number) && number != 0;
}

}  // namespace

// The tag must occur exactly once. The search from at + 1 also finds a second copy that overlaps
// the first. The kBuildReleaseDigits bytes after the tag are the number; 0 means no number was
// built in, and values above kMaxRelease are refused.
bool FindBuildRelease(const Bytes& exe, uint64_t& release, std::string& error) {
    const size_t at = exe.find(kBuildReleaseTag);
    if (at == Bytes::npos) {
        error = "the exe carries no release number; build it with -DDADUDE_RELEASE=N";
        return false;
    }
    if (exe.find(kBuildReleaseTag, at + 1) != Bytes::npos) {
        error = "the exe carries more than one release number marker";
        return false;
    }
    const size_t digits = at + sizeof kBuildReleaseTag - 1;
    uint64_t number = 0;
    if (!ParseBuildReleaseDigits(exe.substr(digits, kBuildReleaseDigits), number)) {
        error = "the exe's release number marker is damaged";
        return false;
    }
    if (number == 0) {
        error = "the exe carries no release number (0); build it with -DDADUDE_RELEASE=N";
        return false;
    }
    if (number > kMaxRelease) {
        error = "the exe's " + ReleaseStepProblem(ReleaseStep::PastTheCap, number, 0) +
                ", which no build takes; build it with a lower -DDADUDE_RELEASE";
        return false;
    }
    release = number;
    return true;
}

// Reads launchersign.html in dir. The current signed form gives both the release and the build's
// digest. The earlier form gives only the number, and leaves build empty. buildSha256 is optional;
// it gets an empty text when the file is absent or in the earlier form.
bool PreviousRelease(const std::string& dir, uint64_t& release, std::string& error, Text* buildSha256) {
    Text build;
    const auto parse = [&build](const Bytes& text, uint64_t& number) {
        Bytes signedPart, signature;
        ReleaseStatement statement;
        if (ParseSignedStatement(text, statement, signedPart, signature)) {
            number = statement.release;
            build = statement.buildSha256;
            return true;
        }
        return EarlierFormRelease(text, "DAdude release 1\n", number);
    };
    if (!PreviousNumber(dir, "launchersign.html", "release statement", parse, release, error)) return false;
    if (buildSha256) *buildSha256 = build;
    return true;
}

namespace {

const char kRecordHeader[] = "DAdude release record 1\n";
const char kListingRecordHeader[] = "DAdude release record 2\n";
constexpr size_t kCommitDigits = kBuildCommitDigits;

bool IsLowerHex(const Text& text, size_t count) {
    return text.size() == count && text.find_first_not_of("0123456789abcdef") == Text::npos;
}

bool IsCommitField(const Text& text) { return text == kUnknownCommit || IsLowerHex(text, kCommitDigits); }

// Picks the first form only when nothing is listed. An update of 0 is written with 64 '0' as its
// build, which is the pairing ReadReleaseRecord demands. For example, update 3 with one build
// gives "update 3\nbuild <sha>\ncatalogue N\npublished 3 <sha> <commit>\n" after the header.
Text ReleaseRecordBody(const ReleaseRecord& record) {
    const bool listing = !record.builds.empty() || !record.pulls.empty();
    Text body = Text(listing ? kListingRecordHeader : kRecordHeader) + "update " + std::to_string(record.update) +
                "\nbuild " + (record.buildSha256.empty() ? Text(64, '0') : record.buildSha256) + "\ncatalogue " +
                std::to_string(record.catalogue) + "\n";
    for (const PublishedBuild& b : record.builds) {
        body += "published " + std::to_string(b.release) + " " + b.sha256 + " " + b.commit + "\n";
    }
    for (const PulledRelease& p : record.pulls) {
        body += "pulled " + std::to_string(p.replaced) + " by " + std::to_string(p.by) + " from " + p.fromSha256 +
                "\n";
    }
    return body;
}

// The words of the line at text[at] (up to its LF), cut at each single
// space; moves at past the LF. Two spaces in a row, or one at either end,
// give an empty word, which no field of the record is.
bool ReadLineWords(const Bytes& text, size_t& at, TextList& words) {
    // Fails without moving at when no LF follows. For example, "pulled 2 by 3 from <hex>\n" gives
    // six words, and at lands just past the LF.
    const size_t end = text.find('\n', at);
    if (end == Text::npos) return false;
    words.clear();
    size_t start = at;
    for (;;) {
        const size_t space = text.find(' ', start);
        if (space == Text::npos || space > end) {
            words.push_back(text.substr(start, end - start));
            break;
        }
        words.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    at = end + 1;
    return true;
}

// A published or pulled line of the record; false for anything else.
bool ReadHistoryLine(const TextList& words, ReleaseRecord& record) {
    // A published line needs a nonzero release, 64 lower-case hex digits and a commit field. A
    // pulled line needs a nonzero "by" release, but the replaced release may be 0.
    uint64_t first = 0, second = 0;
    if (words.size() == 4 && words[0] == "published" && ParseCanonicalDecimal(words[1], first) && first != 0 &&
        IsLowerHex(words[2], 64) && IsCommitField(words[3])) {
        record.builds.push_back(PublishedBuild{first, words[2], words[3]});
        return true;
    }
    if (words.size() == 6 && words[0] == "pulled" && words[2] == "by" && words[4] == "from" &&
        ParseCanonicalDecimal(words[1], first) && ParseCanonicalDecimal(words[3], second) && second != 0 &&
        IsLowerHex(words[5], 64)) {
        record.pulls.push_back(PulledRelease{first, second, words[5]});
        return true;
    }
    return false;
}

// "name <decimal>\n" at text[at], in the one way the tool writes it (no
// sign, no leading zero, 0 allowed); moves at past it.
bool ReadNumberLine(const Bytes& text, size_t& at, const char* name, uint64_t& number) {
    // at moves only on success, so on false the caller can still try another form at the same
    // place.
    const Text start = Text(name) + " ";
    if (text.compare(at, start.size(), start) != 0) return false;
    const size_t end = text.find('\n', at + start.size());
    if (end == Text::npos) return false;
    if (!ParseCanonicalDecimal(text.substr(at + start.size(), end - at - start.size()), number)) return false;
    at = end + 1;
    return true;
}

// "name <hex digits of count>\n" at text[at], lower-case; moves at past it.
bool ReadHexLine(const Bytes& text, size_t& at, const char* name, size_t count, Text& hex) {
    // The length check comes before text[...] is read, so a short text is refused and not read
    // past its end. For example, "signature " must be followed by exactly 128 hex digits and then
    // LF.
    const Text start = Text(name) + " ";
    if (text.compare(at, start.size(), start) != 0 || text.size() < at + start.size() + count + 1 ||
        text[at + start.size() + count] != '\n') {
        return false;
    }
    hex = text.substr(at + start.size(), count);
    if (hex.find_first_not_of("0123456789abcdef") != Text::npos) return false;
    at += start.size() + count + 1;
    return true;
}

}  // namespace

// The record sits in the key's folder. A bare key file name gives a bare record file name, which
// resolves in the current directory.
std::string ReleaseRecordPath(const std::string& keyPath) {
    const fs::path folder = fs::path(keyPath).parent_path();
    return (folder.empty() ? fs::path(kReleaseRecordFile) : folder / kReleaseRecordFile).string();
}

// An absent record reads as an empty one. Otherwise the fixed lines are parsed, then (in the
// second form) history lines until the signature line, which must end the file exactly. The
// signature covers the bytes as read up to that line. It is checked against the public key of the
// key at keyPath, so reading a record needs that private key to be readable.
bool ReadReleaseRecord(const std::string& keyPath, ReleaseRecord& record, std::string& error) {
    const std::string path = ReleaseRecordPath(keyPath);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        record = ReleaseRecord();
        return true;
    }
    Bytes text;
    ReleaseRecord read;
    Text build, signatureHex;
    size_t at = sizeof kRecordHeader - 1;
    static_assert(sizeof kRecordHeader == sizeof kListingRecordHeader, "both forms' headers are one length");
    if (!ReadFileBytesUpTo(path, kMaxReleaseRecordBytes, text, nullptr) ||
        (text.compare(0, at, kRecordHeader) != 0 && text.compare(0, at, kListingRecordHeader) != 0) ||
        !ReadNumberLine(text, at, "update", read.update) || !ReadHexLine(text, at, "build", 64, build) ||
        !ReadNumberLine(text, at, "catalogue", read.catalogue)) {
        error = path + " is no release record";
        return false;
    }
    // Only the second form lists builds and pulls, each line whole.
    if (text.compare(0, sizeof kListingRecordHeader - 1, kListingRecordHeader) == 0) {
        TextList words;
        // The loop stops at a line starting with "signature ". If the text ends first,
        // ReadLineWords finds no LF and the record is refused.
        while (text.compare(at, 10, "signature ") != 0) {
            if (!ReadLineWords(text, at, words) || !ReadHistoryLine(words, read)) {
                error = path + " is no release record";
                return false;
            }
        }
    }
    const size_t signedEnd = at;
    if (!ReadHexLine(text, at, "signature", 128, signatureHex) || at != text.size()) {
        error = path + " is no release record";
        return false;
    }
    // An update of 0 must come with an all-zero build, and a nonzero update with a real digest;
    // any other pairing is refused.
    if ((read.update == 0) != (build == Text(64, '0'))) {
        error = path + " is no release record";
        return false;
    }
    if (read.update != 0) read.buildSha256 = build;
    // A record of the first form knew only its last build: it stays listed
    // as published once the record is written in the second form.
    if (read.update != 0 && text.compare(0, sizeof kRecordHeader - 1, kRecordHeader) == 0) {
        read.builds.push_back(PublishedBuild{read.update, build, kUnknownCommit});
    }
    Bytes signature, ignored, publicKey;
    BytesOfHex(signatureHex, signature);  // ReadHexLine took only lower-case hex
    // The public key is taken by signing an empty message with the key at keyPath.
    if (!SignWithVendorKey(keyPath, "", ignored, publicKey, error)) return false;
    if (!VerifyVendorSignature(publicKey, text.substr(0, signedEnd), signature)) {
        error = path + " was not signed with " + keyPath + ": it was changed, or belongs to another key";
        return false;
    }
    record = read;
    return true;
}

// Writes the body, then "signature <hex>\n". ReadReleaseRecord verifies exactly the bytes before
// that line, so both sides must keep this layout.
bool WriteReleaseRecord(const std::string& keyPath, const ReleaseRecord& record, std::string& error) {
    const Text body = ReleaseRecordBody(record);
    Bytes signature, publicKey;
    if (!SignWithVendorKey(keyPath, body, signature, publicKey, error)) return false;
    return WriteFileReplacing(ReleaseRecordPath(keyPath), body + "signature " + HexOf(signature) + "\n", error);
}

// A higher release passes only when StepOverFloor calls the step Believable. The same release
// passes only when a digest was recorded before and it matches, which lets the same build be
// signed again. For example, with last release 5 and digest D: release 5 with D passes, 5 with any
// other digest is refused, and 4 is refused.
bool BuildReleaseFollows(uint64_t release, const Text& buildSha256, uint64_t lastRelease,
                         const Text& lastBuildSha256, std::string& why) {
    if (release > lastRelease) {
        const ReleaseStep step = StepOverFloor(release, lastRelease);
        if (step == ReleaseStep::Believable) return true;
        why = ReleaseStepProblem(step, release, lastRelease) + ", which builds refuse";
        return false;
    }
    if (release == lastRelease && !lastBuildSha256.empty() && buildSha256 == lastBuildSha256) return true;
    why = release == lastRelease ? "another build was signed as release " + std::to_string(release)
                                 : "release " + std::to_string(release) + " is below the " +
                                       std::to_string(lastRelease) + " signed before";
    return false;
}

// Zero days is refused, and so is any count past kMaxSignedLifetimeSeconds / kSecondsPerDay. Thus
// days * kSecondsPerDay never exceeds the lifetime cap. For example, 30 days gives now + 30 *
// kSecondsPerDay.
bool ExpiryAfterDays(uint64_t now, uint64_t days, uint64_t& expires) {
    if (days == 0 || days > kMaxSignedLifetimeSeconds / kSecondsPerDay) return false;
    expires = now + days * kSecondsPerDay;
    return true;
}

// The statement records the digest of the list text and the digest and size of the build bytes.
// The signature covers StatementBody of it.
bool MakeSignedStatement(const PublishedUpdate& update, const Bytes& build, uint64_t release, uint64_t expires,
                         const std::string& keyPath, Text& statementText, std::string& error) {
    ReleaseStatement statement;
    statement.release = release;
    statement.expires = expires;
    statement.versionText = update.versionText;
    statement.listSha256 = Sha256Hex(update.listText);
    statement.buildSha256 = Sha256Hex(build);
    statement.size = build.size();
    Bytes signature, publicKey;
    if (!SignWithVendorKey(keyPath, StatementBody(statement), signature, publicKey, error)) return false;
    statementText = SignedStatementText(statement, signature);
    return true;
}

// A line counts as a product only if it converts strictly to CP936, parses, and names an exe. The
// exe name is then cut from the UTF-8 line itself, between the first "----" and the next. third is
// the second separator's position, or npos when the line ends after the exe name.
bool ProductOfCatalogueLine(const Text& line, Text& exeName, size_t& third) {
    Text cp936;
    CatalogueProduct product;
    if (line.empty() || !Utf8ToCp936Strict(line, cp936) || !ParseCatalogueLine(cp936, product) ||
        product.exeName.empty()) {
        return false;
    }
    // "----" is ASCII, which never occurs inside a UTF-8 sequence.
    const size_t exeStart = line.find("----") + 4;
    third = line.find("----", exeStart);
    exeName = line.substr(exeStart, third == Text::npos ? Text::npos : third - exeStart);
    return true;
}

// Walks CRLF-separated lines. Each product line's third field is set to the SHA-256 of that
// product, and fields after it are kept. Other lines are copied unchanged. For example,
// "N----a.exe" becomes "N----a.exe----<digest>", and "N----a.exe----<old>----x" becomes
// "N----a.exe----<new>----x". Problems are appended, never cleared. out changes only when this
// call added none.
bool CatalogueWithDigests(const Bytes& catalogue, const std::function<bool(const Text& exeName, Bytes& content)>& readProduct,
                          Bytes& out, std::vector<std::string>& problems) {
    const size_t before = problems.size();
    const Text separator = "----";
    Bytes result;
    size_t start = 0;
    int lineNumber = 0;
    while (start < catalogue.size()) {
        ++lineNumber;
        size_t end = catalogue.find("\r\n", start);
        const bool last = end == Bytes::npos;
        // A final line without CRLF is kept without one. A trailing CRLF ends the loop at the
        // catalogue's end, so no empty line is added.
        if (last) end = catalogue.size();
        Text line = catalogue.substr(start, end - start);
        Text exeName;
        size_t third = Text::npos;
        if (ProductOfCatalogueLine(line, exeName, third)) {
            Bytes content;
            if (!readProduct(exeName, content)) {
                problems.push_back("line " + std::to_string(lineNumber) + ": cannot read the product " + exeName);
            } else {
                const Text digest = Sha256Hex(content);
                Text rest;
                if (third != Text::npos) {
                    const size_t fieldStart = third + separator.size();
                    const size_t fieldEnd = line.find(separator, fieldStart);
                    const Text field = line.substr(fieldStart, fieldEnd == Text::npos ? Text::npos : fieldEnd - fieldStart);
                    // An old third field must be empty or a lower-case SHA-256 in hex. Anything
                    // else is reported, even though it would have been replaced.
                    if (!field.empty() && (field.size() != 64 || field.find_first_not_of("0123456789abcdef") != Text::npos)) {
                        problems.push_back("line " + std::to_string(lineNumber) +
                                           ": the third field holds something other than a SHA-256");
                    }
                    rest = fieldEnd == Text::npos ? Text() : line.substr(fieldEnd);
                    line = line.substr(0, third);
                }
                line += separator + digest + rest;
            }
        }
        result += line;
        if (!last) result += "\r\n";
        start = last ? catalogue.size() : end + 2;
    }
    if (problems.size() != before) return false;
    out.swap(result);
    return true;
}

// The catalogue's counterpart of PreviousRelease, read from listAllsign.html. An earlier-form file
// yields only its number.
bool PreviousCatalogueRelease(const std::string& dir, uint64_t& release, std::string& error) {
    const auto parse = [](const Bytes& text, uint64_t& number) {
        Bytes signedPart, signature;
        CatalogueStatement statement;
        if (ParseCatalogueStatement(text, statement, signedPart, signature)) {
            number = statement.release;
            return true;
        }
        return EarlierFormRelease(text, "DAdude catalogue 2\n", number);
    };
    return PreviousNumber(dir, "listAllsign.html", "catalogue statement with a release number", parse, release,
                          error);
}

// Only regular files under productDir are hashed. The signature covers the digest of the rewritten
// catalogue. The catalogue file is replaced before listAllsign.html is written beside it, so a
// failure in the last write leaves the new catalogue without its new statement. Every failure goes
// into problems.
bool SignCatalogue(const std::string& cataloguePath, const std::string& productDir, const std::string& keyPath,
                   uint64_t release, uint64_t expires, std::vector<std::string>& problems) {
    Bytes catalogue, signed_;
    if (!ReadFileBytes(cataloguePath, catalogue)) {
        problems.push_back("cannot read " + cataloguePath);
        return false;
    }
    const auto readProduct = [&productDir](const Text& exeName, Bytes& content) {
        const fs::path path = fs::path(productDir) / exeName;
        std::error_code ec;
        return fs::is_regular_file(path, ec) && ReadFileBytes(path.string(), content);
    };
    if (!CatalogueWithDigests(catalogue, readProduct, signed_, problems)) return false;
    CatalogueStatement statement;
    statement.release = release;
    statement.expires = expires;
    statement.catalogueSha256 = Sha256Hex(signed_);
    Bytes signature, publicKey;
    std::string error;
    if (!SignWithVendorKey(keyPath, CatalogueStatementBody(statement), signature, publicKey, error) ||
        !WriteFileReplacing(cataloguePath, signed_, error) ||
        !WriteFileReplacing((fs::path(cataloguePath).parent_path() / "listAllsign.html").string(),
                            SignedCatalogueStatementText(statement, signature), error)) {
        problems.push_back(error);
        return false;
    }
    return true;
}

// A pair of release and digest is listed once. Repeating it, even with another commit, adds
// nothing. The same digest under another release is added.
void RecordPublishedBuild(ReleaseRecord& record, uint64_t release, const Text& sha256, const Text& commit) {
    for (const PublishedBuild& b : record.builds) {
        if (b.release == release && b.sha256 == sha256) return;
    }
    record.builds.push_back(PublishedBuild{release, sha256, commit});
}

// The first listed build with the digest wins. The update and buildSha256 fields are checked only
// when no listed build matches.
bool RecordNamesBuild(const ReleaseRecord& record, const Text& sha256, uint64_t& release) {
    for (const PublishedBuild& b : record.builds) {
        if (b.sha256 == sha256) {
            release = b.release;
            return true;
        }
    }
    if (record.update != 0 && record.buildSha256 == sha256) {
        release = record.update;
        return true;
    }
    return false;
}

namespace {

// Where a PE image keeps its checksum (the optional header's CheckSum
// field), or npos for bytes that are no PE image.
size_t PeChecksumOffset(const Bytes& image) {
    // word reads little-endian values of 1 to 4 bytes. The bound 24 + 68 = 92 equals 24 + 64 + 4,
    // so the magic and all four checksum bytes lie inside the image before either is read.
    const auto word = [&image](size_t at, size_t bytes) {
        uint32_t value = 0;
        for (size_t i = 0; i < bytes; ++i) value |= uint32_t(static_cast<unsigned char>(image[at + i])) << (8 * i);
        return value;
    };
    if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) return Bytes::npos;
    const size_t pe = word(0x3c, 4);
    if (pe > image.size() || image.size() - pe < 24 + 68 || image.compare(pe, 4, Bytes("PE\0\0", 4)) != 0) {
        return Bytes::npos;
    }
    const uint32_t magic = word(pe + 24, 2);
    if (magic != 0x10b && magic != 0x20b) return Bytes::npos;
    return pe + 24 + 64;
}

// The PE checksum as the linker writes it: the 16-bit words of the file
// (the field itself counted as 0) summed with their carries folded back,
// plus the file's length.
uint32_t PeChecksum(const Bytes& image, size_t field) {
    // Skips the two 16-bit words of the checksum field. A final odd byte counts as a low byte.
    // Folding after each addition keeps the running total within 17 bits, and one last fold brings
    // it to 16 bits before the length is added.
    uint32_t total = 0;
    for (size_t i = 0; i < image.size(); i += 2) {
        if (i == field || i == field + 2) continue;
        uint32_t word = static_cast<unsigned char>(image[i]);
        if (i + 1 < image.size()) word |= uint32_t(static_cast<unsigned char>(image[i + 1])) << 8;
        total += word;
        total = (total & 0xffff) + (total >> 16);
    }
    total = (total & 0xffff) + (total >> 16);
    return total + static_cast<uint32_t>(image.size());
}

}  // namespace

bool RestampBuildRelease(const Bytes& exe, uint64_t release, Bytes& restamped, std::string& error) {
    uint64_t current = 0;
    if (!FindBuildRelease(exe, current, error)) return false;
    if (release == 0 || release > kMaxRelease) {
        error = "release " + std::to_string(release) + " is no number a build takes";
        return false;
    }
    Text digits = std::to_string(release);
    digits.insert(0, kBuildReleaseDigits - digits.size(), '0');
    Bytes out = exe;
    out.replace(exe.find(kBuildReleaseTag) + sizeof kBuildReleaseTag - 1, kBuildReleaseDigits, digits);
    // The linker wrote the checksum of the file as it was: computed again,
    // the copy is the very file a build made with that number would be.
    // (A build that carries none, 0, keeps none.)
    const size_t field = PeChecksumOffset(out);
    if (field != Bytes::npos && (out[field] | out[field + 1] | out[field + 2] | out[field + 3]) != 0) {
        const uint32_t sum = PeChecksum(out, field);
        for (size_t i = 0; i < 4; ++i) out[field + i] = static_cast<char>((sum >> (8 * i)) & 0xff);
    }
    restamped.swap(out);
    return true;
}

// Needs exactly one tag followed by kCommitDigits lower-case hex digits that are not all '0'.
// Otherwise it returns kUnknownCommit. A tag too near the end gives a short substr, which
// IsLowerHex rejects.
Text FindBuildCommit(const Bytes& exe) {
    const size_t tag = sizeof kBuildCommitTag - 1;
    const size_t at = exe.find(kBuildCommitTag);
    if (at == Bytes::npos || exe.find(kBuildCommitTag, at + 1) != Bytes::npos) return kUnknownCommit;
    const Text digits = exe.substr(at + tag, kCommitDigits);
    if (!IsLowerHex(digits, kCommitDigits) || digits == Text(kCommitDigits, '0')) return kUnknownCommit;
    return digits;
}

// Three lines: release, sha256 and commit, each ending in LF.
Text ReleaseNoteText(uint64_t release, const Text& sha256, const Text& commit) {
    return "release " + std::to_string(release) + "\nsha256 " + sha256 + "\ncommit " + commit + "\n";
}

// Signs an empty message only to load the key and take its point; the signature is discarded.
bool VendorPublicKeyOf(const std::string& keyPath, Bytes& publicKey, std::string& error) {
    Bytes ignored;
    return SignWithVendorKey(keyPath, "", ignored, publicKey, error);
}

// Signs StatementBody and wraps it with the signature. Unlike MakeSignedStatement, the caller
// fills every field.
bool SignReleaseStatement(const ReleaseStatement& statement, const std::string& keyPath, Text& statementText,
                          std::string& error) {
    Bytes signature, publicKey;
    if (!SignWithVendorKey(keyPath, StatementBody(statement), signature, publicKey, error)) return false;
    statementText = SignedStatementText(statement, signature);
    return true;
}

// Same as SignReleaseStatement, but for a rollout statement's body and text.
bool SignRolloutStatement(const RolloutStatement& statement, const std::string& keyPath, Text& statementText,
                          std::string& error) {
    Bytes signature, publicKey;
    if (!SignWithVendorKey(keyPath, RolloutStatementBody(statement), signature, publicKey, error)) return false;
    statementText = SignedRolloutStatementText(statement, signature);
    return true;
}

namespace {

// The statement file at path, read whole (within the statements' cap) and
// parsed by parse, whose signature must be publicKey's.
bool ReadVerified(const std::string& path, const Bytes& publicKey, const char* what,
                  const std::function<bool(const Bytes& text, Bytes& signedPart, Bytes& signature)>& parse,
                  std::string& error) {
    // Three failures give three different messages: no regular file at path, a file that is too
    // big or does not parse, and a signature that is not publicKey's.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        error = "there is no " + path;
        return false;
    }
    Bytes text, signedPart, signature;
    if (!ReadFileBytesUpTo(path, kMaxStatementBytes, text, nullptr) || !parse(text, signedPart, signature)) {
        error = path + " is no " + what;
        return false;
    }
    if (!VerifyVendorSignature(publicKey, signedPart, signature)) {
        error = path + " was not signed with this key";
        return false;
    }
    return true;
}

}  // namespace

// The statement is parsed into a local copy, so the caller's statement changes only once the
// signature has been verified.
bool ReadVerifiedReleaseStatement(const std::string& path, const Bytes& publicKey, ReleaseStatement& statement,
                                  std::string& error) {
    ReleaseStatement read;
    const auto parse = [&read](const Bytes& text, Bytes& signedPart, Bytes& signature) {
        return ParseSignedStatement(text, read, signedPart, signature);
    };
    if (!ReadVerified(path, publicKey, "release statement", parse, error)) return false;
    statement = read;
    return true;
}

// As above for a rollout statement: the caller's copy changes only after verification.
bool ReadVerifiedRolloutStatement(const std::string& path, const Bytes& publicKey, RolloutStatement& statement,
                                  std::string& error) {
    RolloutStatement read;
    const auto parse = [&read](const Bytes& text, Bytes& signedPart, Bytes& signature) {
        return ParseRolloutStatement(text, read, signedPart, signature);
    };
    if (!ReadVerified(path, publicKey, "rollout statement", parse, error)) return false;
    statement = read;
    return true;
}
