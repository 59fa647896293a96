/*
 * Judges the vendor's signed release statement and rollout statement against the clock, the
 * running build's own release number and the records of accepted releases, and chooses the folder
 * the check reads. ChooseBuild runs first and may move base_ to the staged folder. ConfirmCurrent
 * and AdmitVersion then call Judge, which keeps a vouched statement in statement_. BuildCap,
 * AdmitList and AdmitBuild compare against that kept statement. ConfirmCurrent and AdmitBuild
 * record its release together with the base it came from.
 */
#include "update/signed_release.h"

#include <algorithm>
#include <string>

#include "update/rollout_statement.h"

// The machine's record is only checked against the cap. The user's record is measured from the
// higher of the build's number and the machine's record: with build 5 and machine record 9, the
// user's step is judged above 9.
Text UnbelievableRecord(uint64_t buildRelease, const ReleaseRecords& records) {
    if (records.machine > kMaxRelease) {
        return "the machine's record of the accepted release is past any release: " +
               ReleaseStepProblem(ReleaseStep::PastTheCap, records.machine, 0);
    }
    const uint64_t kept = std::max(buildRelease, records.machine);
    const ReleaseStep step = StepOverFloor(records.user, kept);
    if (step == ReleaseStep::Believable) return Text();
    return "the user's record of the accepted release is above any release this build can believe: " +
           ReleaseStepProblem(step, records.user, kept);
}

// When both records equal the floor, the machine's place wins. A floor of 0 has no place. When
// neither record equals the floor, the build's own number holds it and the place stays unknown.
ReleasePlace FloorPlace(uint64_t buildRelease, const ReleaseRecords& records, const ReleasePlaces& places) {
    const uint64_t floor = ReleaseFloor(buildRelease, records);
    if (floor == 0) return ReleasePlace();
    if (records.machine == floor) return places.machine;
    if (records.user == floor) return places.user;
    return ReleasePlace();
}

namespace {

GateAnswer Answer(StatementVerdict verdict, const Text& why) { return GateAnswer{verdict, why}; }

// The cast picks one std::to_string overload whatever type uint64_t is defined as.
Text Decimal(uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

}  // namespace

// The order is fetch, parse, signature, freshness, records, floor, step, version, size. Refused is
// given only for a failed signature, a release below the floor that another base does not explain,
// another version for a new build, or a size past the cap. statement_ changes only on Vouched.
GateAnswer SignedReleaseGate::Judge(const UpdateEnvironment& env, const Text& versionText, bool running) {
    int status = 0;
    const Bytes body = env.HttpGet(env.updateOrigin + base_ + "/launchersign.html", kMaxStatementBytes, &status);
    ReleaseStatement statement;
    Bytes signedPart, signature;
    if (status != 200 || body.empty()) return Answer(StatementVerdict::OutOfDate, "no release statement");
    if (!ParseSignedStatement(body, statement, signedPart, signature)) {
        return Answer(StatementVerdict::OutOfDate, "a release statement in a form this build does not read");
    }
    if (!VerifyVendorSignature(signedPart, signature)) {
        return Answer(StatementVerdict::Refused, "the release statement's signature is not the vendor's");
    }
    const uint64_t now = NowUtcSeconds();
    switch (FreshnessAt(statement.expires, now)) {
    case Freshness::Expired:
        return Answer(StatementVerdict::OutOfDate, "the release statement expired at " + Decimal(statement.expires));
    case Freshness::TooFarAhead:
        return Answer(StatementVerdict::OutOfDate,
                      "the release statement expires too far ahead (" + Decimal(statement.expires) + ")");
    case Freshness::Current: break;
    }
    const ReleaseRecords records = ReadReleaseRecords();
    // A record no release can reach (any process of the user can write the
    // user's) would refuse every statement: nothing is installed, and the
    // program goes on with the reason in the log.
    const Text unbelievable = UnbelievableRecord(buildRelease_, records);
    if (!unbelievable.empty()) return Answer(StatementVerdict::OutOfDate, unbelievable);
    const uint64_t floor = ReleaseFloor(buildRelease_, records);
    // Example: the floor is 12, taken below "/beta", and this check reads below "" and finds
    // release 10, so the answer is Waiting. On the same base, or with no noted place, the answer
    // is Refused.
    if (statement.release < floor) {
        const ReleasePlace taken = FloorPlace(buildRelease_, records, ReadReleasePlaces());
        if (taken.known && taken.base != base_) {
            return Answer(StatementVerdict::Waiting, "signed release " + Decimal(statement.release) + " below \"" +
                                                         base_ + "\" is below release " + Decimal(floor) +
                                                         " taken below \"" + taken.base +
                                                         "\": waiting for a release above it there");
        }
        return Answer(StatementVerdict::Refused,
                      "signed release " + Decimal(statement.release) + " is below the floor " + Decimal(floor));
    }
    // Signed, but no number a sound publication gives: taken, it would raise
    // the floor above every later release. The vendor's own signature makes
    // it no forgery to retry against; the program goes on and the log says
    // why.
    const ReleaseStep step = StepOverFloor(statement.release, floor);
    if (step != ReleaseStep::Believable) {
        return Answer(StatementVerdict::OutOfDate, "signed " + ReleaseStepProblem(step, statement.release, floor));
    }
    // For the running build, another version is a server that has moved on without vouching for
    // it. For a new build, it is a statement for a different build.
    if (statement.versionText != versionText) {
        return Answer(running ? StatementVerdict::OutOfDate : StatementVerdict::Refused,
                      "the release statement names another version");
    }
    if (statement.size > kMaxBuildBytes) return Answer(StatementVerdict::Refused, "the signed size is past the cap");
    // Kept for BuildCap, AdmitList, AdmitBuild and ConfirmCurrent's record.
    statement_ = statement;
    return Answer(StatementVerdict::Vouched, Text());
}

Text SignedReleaseGate::StagedVersion(const UpdateEnvironment& env, const Text& runningDigest, Text& why) {
    int status = 0;
    const Bytes body =
        env.HttpGet(env.updateOrigin + base_ + "/" + kRolloutStatementFile, kMaxStatementBytes, &status);
    // A 404 or an empty 200 is the quiet no-rollout case and leaves why empty. Any other status,
    // including 0 for no answer, is reported.
    if (status == 404 || (status == 200 && body.empty())) return Text();  // no rollout
    if (status != 200) {
        why = "the rollout statement did not come (status " + std::to_string(status) + ")";
        return Text();
    }
    RolloutStatement statement;
    Bytes signedPart, signature;
    if (!ParseRolloutStatement(body, statement, signedPart, signature)) {
        why = "a rollout statement in a form this build does not read";
        return Text();
    }
    if (!VerifyVendorSignature(signedPart, signature)) {
        why = "the rollout statement's signature is not the vendor's";
        return Text();
    }
    switch (FreshnessAt(statement.expires, NowUtcSeconds())) {
    case Freshness::Expired: why = "the rollout statement expired at " + Decimal(statement.expires); return Text();
    case Freshness::TooFarAhead:
        why = "the rollout statement expires too far ahead (" + Decimal(statement.expires) + ")";
        return Text();
    case Freshness::Current: break;
    }
    // UnbelievableRecord is not applied here; Judge applies it later below whichever base is
    // chosen.
    const uint64_t floor = ReleaseFloor(buildRelease_, ReadReleaseRecords());
    if (statement.release < floor) {
        why = "the staged release " + Decimal(statement.release) + " is below the floor " + Decimal(floor);
        return Text();
    }
    // A PC already running the staged build keeps it whatever its slice, without needing a machine
    // number.
    if (statement.versionText == runningDigest) return statement.versionText;
    uint64_t machine = 0;
    if (!MachineNumber(machine)) {
        why = "this PC has no machine number";
        return Text();
    }
    // The slice is drawn from the machine number and the release together, so each release gets
    // its own draw for the same PC.
    const unsigned slice = RolloutSlice(Sha256Hex(RolloutSliceInput(machine, statement.release)));
    return SliceInRollout(slice, statement.percent) ? statement.versionText : Text();
}

void SignedReleaseGate::ChooseBuild(const UpdateEnvironment& env, const Text& runningDigest, Text& from,
                                    Text& versionText) {
    // Reset on every call, so a staged folder chosen earlier does not carry over.
    base_ = env.updateBase;
    Text why;
    const Text staged = StagedVersion(env, runningDigest, why);
    if (staged.empty()) {
        if (!why.empty() && env.LogLine) env.LogLine("not in the rollout: " + why);
        return;
    }
    // The statement names the build; the staged folder must hold that one
    // (a statement left from an earlier staging names another).
    const Text stagedBase = base_ + "/" + kStagedFolder;
    int status = 0;
    const Text stagedVersion = TextFromBytes(
        env.HttpGet(env.updateOrigin + stagedBase + "/launcherversion.html", kMaxVersionBytes, &status));
    // On a wrong status or a mismatch, base_, from and versionText stay the channel's, and the
    // check goes on there.
    if (status != 200 || stagedVersion != staged) {
        if (env.LogLine) {
            env.LogLine("not in the rollout: the staged version file does not name the build the rollout "
                        "statement names");
        }
        return;
    }
    // From here on Judge reads, and the records note, the staged folder.
    base_ = stagedBase;
    from = env.updateOrigin + stagedBase;
    versionText = stagedVersion;
}

GateAnswer SignedReleaseGate::ConfirmCurrent(const UpdateEnvironment& env, const Text& versionText) {
    const GateAnswer answer = Judge(env, versionText, true);
    // Raising the floor to the running build's signed release makes a later replay of an older
    // statement Refused.
    if (answer.verdict == StatementVerdict::Vouched) RecordAcceptedReleaseFrom(statement_.release, base_);
    return answer;
}

GateAnswer SignedReleaseGate::AdmitVersion(const UpdateEnvironment& env, const Text& versionText) {
    return Judge(env, versionText, false);
}

// Equal SHA-256 digests stand for the list being the signed one byte for byte.
bool SignedReleaseGate::AdmitList(const Bytes& listBody) { return Sha256Hex(listBody) == statement_.listSha256; }

bool SignedReleaseGate::AdmitBuild(const Bytes& build) {
    // The size is compared first, so a build of the wrong length is never hashed.
    if (build.size() != statement_.size || Sha256Hex(build) != statement_.buildSha256) return false;
    // Recorded before the replacement, which does not return when it works:
    // from now on no older signed release is accepted.
    RecordAcceptedReleaseFrom(statement_.release, base_);
    return true;
}
