/*
 * Writes and reads the signed release statement. StatementBody lays out the lines in their fixed
 * order, and SignedStatementText adds the signature line after them. ParseSignedStatement walks
 * the same lines with one cursor, at, and fills a local statement; out gets that statement only
 * once every field and the signature have been read.
 */
#include "update/release_statement.h"

namespace {

const char kHeader[] = "DAdude release 2\n";

}  // namespace

Text StatementBody(const ReleaseStatement& s) {
    return Text(kHeader) + "release " + StatementDecimal(s.release) + "\nexpires " + StatementDecimal(s.expires) +
           "\nversion " + s.versionText + "\nlist " + s.listSha256 + "\nbuild " + s.buildSha256 + "\nsize " +
           StatementDecimal(s.size) + "\n";
}

Text SignedStatementText(const ReleaseStatement& statement, const Bytes& signature) {
    return StatementBody(statement) + StatementSignatureLine(signature);
}

bool ParseSignedStatement(const Bytes& text, ReleaseStatement& out, Bytes& signedPart, Bytes& signature) {
    ReleaseStatement s;
    size_t at = 0;
    if (!TakeStatementOpening(text, kHeader, at, s.release, s.expires)) return false;
    // The fields that follow have fixed widths: "version " and 32 digits,
    // LF, "list " and 64 digits, LF, "build ".
    const size_t version = at + 8, list = version + 32 + 1 + 5, build = list + 64 + 1 + 6;
    if (!TakeStatementField(text, at, "version", 32, nullptr) || !TakeStatementField(text, at, "list", 64, nullptr) ||
        !TakeStatementField(text, at, "build", 64, nullptr) || !TakeStatementField(text, at, "size", 0, &s.size)) {
        return false;
    }
    if (!TakeStatementSignature(text, at, signedPart, signature)) return false;
    s.versionText = text.substr(version, 32);
    s.listSha256 = text.substr(list, 64);
    s.buildSha256 = text.substr(build, 64);
    // out is assigned only here, after every check has passed, so a failed parse leaves the
    // caller's statement unchanged.
    out = s;
    return true;
}
