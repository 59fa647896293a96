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
//
// Each record also notes the base it was taken from (the channel's folder,
// with "/staged" for a staged build). A signed release below the floor on
// the base the floor was taken from is a replay (Refused). On another base
// it is what a PC legitimately meets after it left a channel, or after it
// took a staged build that was halted: such a PC waits quietly (Waiting)
// until that base offers a release above the one it took.
//
// Rollout: before anything is judged, the gate reads the rollout statement
// below the channel's base (rollout_statement.h). A PC takes the staged
// build when the statement is the vendor's, unexpired, its release not
// below the floor, and either the PC's slice of that release is in the
// rollout or the PC already runs that build; the staged version file must
// then name the build the statement names. From then on the whole check
// runs below base + "/staged". No statement (404 or empty) is the normal
// state; any other statement not taken, or no answer, is logged. Neither
// ever stops the check: it goes on below the base. The machine number is
// never logged or sent.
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

// Where a record's release was taken: the base of the check that took it
// ("" for the default channel), when the record notes one.
struct ReleasePlace {
    bool known = false;
    Text base;
};
struct ReleasePlaces {
    ReleasePlace machine, user;
};
// Where the floor was taken: the machine record's place when that record
// holds the floor, else the user's when it does; unknown when only the
// running build's own number holds it (a build put in place by hand).
ReleasePlace FloorPlace(uint64_t buildRelease, const ReleaseRecords& records, const ReleasePlaces& places);

// The platform's cryptography, records and clock are the subclass's
// (util/crypto_win.h and runtime/accepted_release_win.h in the program,
// OpenSSL or stand-ins in tests).
class SignedReleaseGate : public ReleaseGate {
public:
    // buildRelease: the running build's own release number (0 for none).
    explicit SignedReleaseGate(uint64_t buildRelease) : buildRelease_(buildRelease) {}

    void ChooseBuild(const UpdateEnvironment& env, const Text& runningDigest, Text& from, Text& versionText) override;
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
    // Where each record's release was taken. A gate that keeps no places
    // knows none, and a release below the floor is then always refused.
    virtual ReleasePlaces ReadReleasePlaces() { return ReleasePlaces(); }
    // Raises the records as RecordAcceptedRelease does and notes base as the
    // place of each record it reaches; a gate that keeps no places only
    // raises them.
    virtual void RecordAcceptedReleaseFrom(uint64_t release, const Text& /*base*/) { RecordAcceptedRelease(release); }
    // The PC's machine number (made once, kept; never sent or logged); false
    // when there is none and none could be kept: then a staged build is taken
    // only by a PC that already runs it.
    virtual bool MachineNumber(uint64_t& /*number*/) { return false; }
    // The system clock: UTC seconds since 1970-01-01.
    virtual uint64_t NowUtcSeconds() = 0;

private:
    GateAnswer Judge(const UpdateEnvironment& env, const Text& versionText, bool running);
    // The version text of the staged build this PC takes below base_, or
    // empty; why says why a statement there was not taken (empty when there
    // is none, or when the PC is outside the slice).
    Text StagedVersion(const UpdateEnvironment& env, const Text& runningDigest, Text& why);

    uint64_t buildRelease_;
    Text base_;  // where the files judged are read: the channel's base or its staged folder
    ReleaseStatement statement_;
};
