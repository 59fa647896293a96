// SHA-256 and ECDSA P-256 signatures through the system's own cryptography
// (CNG, bcrypt.dll), for a build made with a vendor key: the update check,
// the catalogue and product downloads use them. Nothing here is linked into
// a build without a key.
#pragma once

#include <cstdint>

#include "util/text.h"

// SHA-256 of data as 64 lower-case hex digits; empty when CNG fails.
Text Sha256HexCng(const Bytes& data);

// SHA-256 taken piece by piece (a product as it arrives); HexDigest is empty
// when CNG failed at any step.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void Update(const char* data, size_t size);
    Text HexDigest();

private:
    void* algorithm_ = nullptr;
    void* hash_ = nullptr;
    bool failed_ = false;
};

// True only when signature (r || s, 32 bytes each) is a valid ECDSA P-256
// signature over the SHA-256 of message by the key publicKey (X || Y, 32
// bytes each). Any failure of CNG is a refusal.
bool VerifyP256Signature(const Bytes& publicKey, const Bytes& message, const Bytes& signature);

// VerifyP256Signature with the vendor key compiled into a keyed build
// (DADUDE_VENDOR_KEY_HEX); always false in a build without one.
bool SignedByVendorKey(const Bytes& message, const Bytes& signature);
