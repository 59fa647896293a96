#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "build_config.h"
#include "util/crypto_win.h"
#include "util/sha256.h"
#include "util/text.h"

namespace {

// A release statement's signed part, signed with OpenSSL ("openssl dgst
// -sha256 -sign"), its DER signature written as r || s, and the public key as
// X || Y.
const Text kBody =
    "DAdude release 1\n"
    "release 3\n"
    "version 5eb63bbbe01eeed093cb22bb8f5acdc3\n"
    "list a330395cc0a53ad1207736546afff4735940937564bbf75ce1edad40780d9139\n"
    "build b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9\n"
    "size 11\n";
const Text kSignatureHex =
    "ef0a14d6556f77552bc79a458cb5641ff6678f7b21be074c1b962dc65e679ddb"
    "13e0cdff8eb22385b9f235798dd867cc4b35a28c9f919a0731e844661f3d60c5";
const Text kPublicKeyHex =
    "23c761663948bf2f2cd8b869b6798d415c5fa460a21af9bbaa5c5dd7b74d547b"
    "f56b57d7f67b3df769cf5f904d5d53ed034b4f534ca075fb372420d08ad132ee";

Bytes FromHex(const Text& hex) {
    Bytes out;
    EXPECT_TRUE(BytesOfHex(hex, out));
    return out;
}

TEST(Crypto, Sha256KnownAnswers) {
    const std::pair<Bytes, Text> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"hello world", "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9"},
    };
    for (const auto& [data, digest] : cases) EXPECT_EQ(Sha256HexCng(data), digest) << data.substr(0, 20);
}

// The program's own SHA-256 (installed products) and the system's (downloads)
// agree on every length around the block edges, on both of its paths: a
// product that passed the download's check reads as current.
TEST(Crypto, OwnSha256AgreesWithTheSystems) {
    for (size_t length = 0; length <= 300; ++length) {
        Bytes data(length, '\0');
        for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 131 + length) & 0xFF);
        for (const Sha256Path path : {Sha256Path::Best, Sha256Path::Portable}) {
            Sha256 own(path);
            own.Update(data);
            ASSERT_EQ(own.FinalHex(), Sha256HexCng(data)) << "length " << length << " path " << int(path);
        }
    }
}

// Verified by CNG: the real signature passes, and any one changed byte of
// what it covers, of the signature or of the key is refused.
TEST(Crypto, VerifiesARealSignatureAndRefusesEveryChange) {
    const Bytes signedPart = kBody, signature = FromHex(kSignatureHex), key = FromHex(kPublicKeyHex);
    EXPECT_TRUE(VerifyP256Signature(key, signedPart, signature));

    struct Target {
        Bytes message, signature, key;
    };
    Target t{signedPart, signature, key};
    for (Bytes* part : {&t.message, &t.signature, &t.key}) {
        for (size_t i = 0; i < part->size(); ++i) {
            const Bytes original = *part;
            (*part)[i] = static_cast<char>((*part)[i] ^ (i % 2 ? 0x01 : 0x80));
            EXPECT_FALSE(VerifyP256Signature(t.key, t.message, t.signature))
                << (part == &t.message ? "message" : part == &t.signature ? "signature" : "key") << " byte " << i;
            *part = original;
        }
    }
    const std::pair<const char*, bool> sizes[] = {{"short signature", true}, {"short key", false}};
    for (const auto& [name, cutSignature] : sizes) {
        const Bytes s = cutSignature ? signature.substr(0, 63) : signature;
        const Bytes k = cutSignature ? key : key.substr(0, 63);
        EXPECT_FALSE(VerifyP256Signature(k, signedPart, s)) << name;
    }
    EXPECT_FALSE(VerifyP256Signature(key, signedPart, Bytes(64, '\0'))) << "zero r and s";
#ifndef DADUDE_VENDOR_KEY_HEX
    EXPECT_FALSE(SignedByVendorKey(signedPart, signature)) << "a build without a vendor key trusts no signature";
#endif
}

}  // namespace
