#include "update/signed_release.h"

#include <algorithm>
#include <string>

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

namespace {

GateAnswer Answer(StatementVerdict verdict, const Text& why) { return GateAnswer{verdict, why}; }

Text Decimal(uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

}  // namespace

GateAnswer SignedReleaseGate::Judge(const UpdateEnvironment& env, const Text& versionText, bool running) {
    int status = 0;
    const Bytes body = env.HttpGet(env.updateOrigin + "/launchersign.html", kMaxStatementBytes, &status);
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
    if (statement.release < floor) {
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
    if (statement.versionText != versionText) {
        return Answer(running ? StatementVerdict::OutOfDate : StatementVerdict::Refused,
                      "the release statement names another version");
    }
    if (statement.size > kMaxBuildBytes) return Answer(StatementVerdict::Refused, "the signed size is past the cap");
    statement_ = statement;
    return Answer(StatementVerdict::Vouched, Text());
}

GateAnswer SignedReleaseGate::ConfirmCurrent(const UpdateEnvironment& env, const Text& versionText) {
    const GateAnswer answer = Judge(env, versionText, true);
    if (answer.verdict == StatementVerdict::Vouched) RecordAcceptedRelease(statement_.release);
    return answer;
}

GateAnswer SignedReleaseGate::AdmitVersion(const UpdateEnvironment& env, const Text& versionText) {
    return Judge(env, versionText, false);
}

bool SignedReleaseGate::AdmitList(const Bytes& listBody) { return Sha256Hex(listBody) == statement_.listSha256; }

bool SignedReleaseGate::AdmitBuild(const Bytes& build) {
    if (build.size() != statement_.size || Sha256Hex(build) != statement_.buildSha256) return false;
    // Recorded before the replacement, which does not return when it works:
    // from now on no older signed release is accepted.
    RecordAcceptedRelease(statement_.release);
    return true;
}
