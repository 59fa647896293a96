// The vendor key's part of the update check (update_check.h): only a build
// that the vendor signed is installed.
//
// How it works: once the version file names another build, the gate
// fetches "/launchersign.html" (release_statement.h) and admits the version
// only when the statement parses, its signature verifies with the vendor
// key, it names exactly that version, its size is within the build's cap,
// and its release number is not lower than the highest this user accepted
// (an old signed build served again is a downgrade). The list must then be
// the signed list byte for byte, the build no larger than the signed size,
// and the joined build must have the signed SHA-256 and size; only then is
// the release recorded, just before the replacement. Each refusal fails
// the check like a network error.
#pragma once

#include <cstdint>

#include "update/release_statement.h"
#include "update/update_check.h"

// The platform's cryptography and the per-user record are the subclass's
// (util/crypto_win.h and update/accepted_release_win.h in the program,
// OpenSSL or stand-ins in tests).
class SignedReleaseGate : public ReleaseGate {
public:
    bool AdmitVersion(const UpdateEnvironment& env, const Text& versionText) override;
    size_t BuildCap() const override { return static_cast<size_t>(statement_.size); }
    bool AdmitList(const Bytes& listBody) override;
    bool AdmitBuild(const Bytes& build) override;

protected:
    // SHA-256 of data as 64 lower-case hex digits (empty when it fails).
    virtual Text Sha256Hex(const Bytes& data) = 0;
    // True only when signature (r || s) is the vendor's over message.
    virtual bool VerifyVendorSignature(const Bytes& message, const Bytes& signature) = 0;
    // The highest release number this user has accepted (0 for none), and
    // recording a new one (best effort).
    virtual uint64_t HighestAcceptedRelease() = 0;
    virtual void RecordAcceptedRelease(uint64_t release) = 0;

private:
    ReleaseStatement statement_;
};
