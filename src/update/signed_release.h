// The vendor key's part of the update check (update_check.h): only a build
// that the vendor signed is installed, and the running build is believed
// current only while the vendor's unexpired statement names it.
//
// How it works: at every start the gate fetches "/launchersign.html"
// (release_statement.h) and judges it against the version file:
// - Vouched: it parses, its signature verifies with the vendor key, it has
//   not expired (nor expires absurdly far ahead), its release number is not
//   below the floor, and it names exactly that version (with a size within
//   the build's cap). For the running build the release is then recorded;
//   for a new build the list must be the signed list byte for byte, the
//   build no larger than the signed size, and the joined build must have the
//   signed SHA-256 and size; only then is the release recorded, just before
//   the replacement.
// - OutOfDate: no statement, one this build cannot read, an expired one,
//   (for the running build) one naming another version, a signed release
//   past kMaxRelease or more than kMaxReleaseJump above the floor, or a
//   record of accepted releases that no release can follow (see
//   UnbelievableRecord). The server no longer
//   vouches, which may be a server that keeps the client on an old build:
//   nothing is installed, the user is told that the update server's
//   signature is out of date, and the program goes on to its main window. A
//   missing or stale signature never locks the user out of the program.
// - Refused: a statement whose signature fails, a signed release below the
//   floor (an old statement served again to take the client back), or (for
//   a new build) a statement for another build than the one offered. Such a
//   server is forging or replaying; the check fails like a network error and
//   retry is offered, as for a server that sends wrong pieces.
//
// The floor is the highest of the running build's own release number
// (compiled in, build_release.h), the record kept for the machine and the
// one kept for the user; nothing lowers it, so a new or wiped profile still
// refuses what the build itself or the machine's record outranks.
#pragma once

#include <cstdint>

#include "update/release_statement.h"
#include "update/update_check.h"

// The floor (ReleaseFloor) and the records it is made of (ReleaseRecords)
// are the signed statements' (util/signed_statement.h).
// Why the records name a release that this build cannot believe: the
// machine's past kMaxRelease, or the user's past it or more than
// kMaxReleaseJump above the build's own number and the machine's record.
// Empty when they are believable.
Text UnbelievableRecord(uint64_t buildRelease, const ReleaseRecords& records);

// The platform's cryptography, records and clock are the subclass's
// (util/crypto_win.h and runtime/accepted_release_win.h in the program,
// OpenSSL or stand-ins in tests).
class SignedReleaseGate : public ReleaseGate {
public:
    // buildRelease: the running build's own release number (0 for none).
    explicit SignedReleaseGate(uint64_t buildRelease) : buildRelease_(buildRelease) {}

    GateAnswer ConfirmCurrent(const UpdateEnvironment& env, const Text& versionText) override;
    GateAnswer AdmitVersion(const UpdateEnvironment& env, const Text& versionText) override;
    size_t BuildCap() const override { return static_cast<size_t>(statement_.size); }
    bool AdmitList(const Bytes& listBody) override;
    bool AdmitBuild(const Bytes& build) override;

protected:
    // SHA-256 of data as 64 lower-case hex digits (empty when it fails).
    virtual Text Sha256Hex(const Bytes& data) = 0;
    // True only when signature (r || s) is the vendor's over message.
    virtual bool VerifyVendorSignature(const Bytes& message, const Bytes& signature) = 0;
    virtual ReleaseRecords ReadReleaseRecords() = 0;
    // Raises both records to release (never lowers them; best effort).
    virtual void RecordAcceptedRelease(uint64_t release) = 0;
    // The system clock: UTC seconds since 1970-01-01.
    virtual uint64_t NowUtcSeconds() = 0;

private:
    GateAnswer Judge(const UpdateEnvironment& env, const Text& versionText, bool running);

    uint64_t buildRelease_;
    ReleaseStatement statement_;
};
