#include "update/signed_release.h"

bool SignedReleaseGate::AdmitVersion(const UpdateEnvironment& env, const Text& versionText) {
    int status = 0;
    const Bytes body = env.HttpGet(env.updateOrigin + "/launchersign.html", kMaxStatementBytes, &status);
    ReleaseStatement statement;
    Bytes signedPart, signature;
    if (status != 200 || !ParseSignedStatement(body, statement, signedPart, signature) ||
        !VerifyVendorSignature(signedPart, signature) || statement.versionText != versionText ||
        statement.size > kMaxBuildBytes || statement.release < HighestAcceptedRelease()) {
        return false;
    }
    statement_ = statement;
    return true;
}

bool SignedReleaseGate::AdmitList(const Bytes& listBody) { return Sha256Hex(listBody) == statement_.listSha256; }

bool SignedReleaseGate::AdmitBuild(const Bytes& build) {
    if (build.size() != statement_.size || Sha256Hex(build) != statement_.buildSha256) return false;
    // Recorded before the replacement, which does not return when it works:
    // from now on no older signed release is accepted.
    RecordAcceptedRelease(statement_.release);
    return true;
}
