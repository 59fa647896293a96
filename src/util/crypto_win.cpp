/*
 * SHA-256 digests and P-256 ECDSA checks through the system's CNG. Sha256 and Sha256HexCng hash a
 * whole buffer at once. Sha256Stream keeps its provider and hash handles across calls: construct
 * it, call Update any number of times, then HexDigest once. VerifyP256Signature hashes the message
 * and checks a raw 64-byte signature against a 64-byte key. SignedByVendorKey applies it to the
 * compiled-in vendor key.
 */
#include "util/crypto_win.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>

#include "build_config.h"
#include "util/handle_win.h"
#include "util/text.h"

namespace {

// These traits are what UniqueHandle is instantiated with: the empty value and the CNG call that
// releases each kind of handle.
struct AlgorithmTraits {
    using Type = BCRYPT_ALG_HANDLE;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { ::BCryptCloseAlgorithmProvider(h, 0); }
};
struct KeyTraits {
    using Type = BCRYPT_KEY_HANDLE;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { ::BCryptDestroyKey(h); }
};
struct HashTraits {
    using Type = BCRYPT_HASH_HANDLE;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { ::BCryptDestroyHash(h); }
};
using Algorithm = UniqueHandle<AlgorithmTraits>;
using Key = UniqueHandle<KeyTraits>;
using Hash = UniqueHandle<HashTraits>;

// NTSTATUS success and informational codes are non-negative. Warnings and errors have the top bit
// set and so are negative.
bool Ok(NTSTATUS status) { return status >= 0; }

// The raw 32-byte SHA-256 of data; false when CNG fails. BCryptHashData takes
// a ULONG length, so large inputs go in slices.
bool Sha256(const Bytes& data, UCHAR digest[32]) {
    Algorithm algorithm;
    if (!Ok(BCryptOpenAlgorithmProvider(algorithm.Put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
    Hash hash;
    if (!Ok(BCryptCreateHash(algorithm.Get(), hash.Put(), nullptr, 0, nullptr, 0, 0))) return false;
    size_t done = 0;
    // The loop always runs at least once, so empty data still makes one zero-length call. 2.5 GiB
    // goes in as 1 GiB, 1 GiB and 0.5 GiB.
    do {
        const ULONG slice = static_cast<ULONG>(std::min<size_t>(data.size() - done, 1u << 30));
        auto* at = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + done));
        if (!Ok(BCryptHashData(hash.Get(), at, slice, 0))) return false;
        done += slice;
    } while (done < data.size());
    return Ok(BCryptFinishHash(hash.Get(), digest, 32, 0));
}

}  // namespace

Sha256Stream::Sha256Stream() {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The || stops at the first failure, so no hash is created without a provider. Whatever handle
    // was opened is still stored, so the destructor releases it.
    failed_ = !Ok(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
              !Ok(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    algorithm_ = algorithm;
    hash_ = hash;
}

Sha256Stream::~Sha256Stream() {
    // The hash is destroyed before the provider it was created from is closed.
    if (hash_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
    if (algorithm_) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), 0);
}

void Sha256Stream::Update(const char* data, size_t size) {
    // Once failed_ is set, by an earlier slice, the constructor or HexDigest, further data is
    // ignored.
    while (!failed_ && size > 0) {
        const ULONG slice = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
        failed_ = !Ok(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_),
                                     reinterpret_cast<PUCHAR>(const_cast<char*>(data)), slice, 0));
        data += slice;
        size -= slice;
    }
}

Text Sha256Stream::HexDigest() {
    UCHAR digest[32];
    if (failed_ || !Ok(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest, 32, 0))) return Text();
    failed_ = true;  // a finished hash takes no more data
    return HexOf(Bytes(reinterpret_cast<const char*>(digest), sizeof digest));
}

Text Sha256HexCng(const Bytes& data) {
    UCHAR digest[32];
    if (!Sha256(data, digest)) return Text();
    return HexOf(Bytes(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool VerifyP256Signature(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
    // The key is X then Y, and the signature r then s, each 32 bytes. Any other size is refused
    // before any work.
    if (publicKey.size() != 64 || signature.size() != 64) return false;
    UCHAR digest[32];
    if (!Sha256(message, digest)) return false;
    // BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y, big-endian.
    UCHAR blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob);
    header->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header->cbKey = 32;
    memcpy(blob + sizeof(BCRYPT_ECCKEY_BLOB), publicKey.data(), 64);
    Algorithm algorithm;
    if (!Ok(BCryptOpenAlgorithmProvider(algorithm.Put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
    Key key;
    if (!Ok(BCryptImportKeyPair(algorithm.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.Put(), blob, sizeof blob, 0))) {
        return false;
    }
    // The signature is copied because BCryptVerifySignature takes a non-const pointer.
    UCHAR rs[64];
    memcpy(rs, signature.data(), 64);
    // Only a zero status counts as a match; a bad signature or any error gives false.
    return BCryptVerifySignature(key.Get(), nullptr, digest, sizeof digest, rs, sizeof rs, 0) == 0;
}

bool SignedByVendorKey(const Bytes& message, const Bytes& signature) {
#ifdef DADUDE_VENDOR_KEY_HEX
    Bytes key;
    return BytesOfHex(DADUDE_VENDOR_KEY_HEX, key) && VerifyP256Signature(key, message, signature);
#else
    (void)message;
    (void)signature;
    // Without a compiled-in vendor key, no signature is accepted.
    return false;
#endif
}
