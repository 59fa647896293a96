#include "update/update_check.h"

#include "http/proxy_choice.h"
#include "update/build_assembly.h"
#include "update/piece_cache.h"
#include "update/update_progress.h"
#include "util/md5.h"
#include "util/path.h"
#include "util/text_search.h"

const char kCheckingText[] = "检查是否有更新";
const char kFetchingListText[] = "获取更新列表";
const char kNetworkErrorText[] = "网络异常,请重试...";
const char kSignatureOutOfDateText[] = "更新服务器的签名已过期";
const char kDiskFullText[] = "磁盘空间不足";

Text ExpectedDigestOfLine(const Text& line) { return TextBetween(line, "/", "."); }

namespace {

UpdateOutcome Fail(const UpdateEnvironment& env) {
    env.SetStatus(kNetworkErrorText);
    env.EnableRetry(true);
    return UpdateOutcome::Failed;
}

// Not the network's fault, so no retry would get past it: the running build
// goes on as a current one does, and the log says why it was not replaced.
UpdateOutcome KeepRunningBuild(const UpdateEnvironment& env, const Text& why) {
    if (env.LogLine) env.LogLine("update not installed, the running build goes on: " + why);
    env.HideWindow();
    env.SignalUpToDate();
    return UpdateOutcome::KeptRunning;
}

// The server no longer vouches for what it serves (or never did): nothing is
// installed, but a stale or missing signature must not keep the user out of
// the program either. The notice stays long enough to be read.
UpdateOutcome SignatureOutOfDate(const UpdateEnvironment& env, const Text& why, bool running) {
    env.SetStatus(kSignatureOutOfDateText);
    if (env.LogLine) {
        env.LogLine("the update server's signature is out of date (" + why + "); " +
                    (running ? "the running build goes on" : "the offered update is not installed"));
    }
    if (env.Pause) env.Pause(kSignatureNoticeMs);
    env.HideWindow();
    env.SignalUpToDate();
    return UpdateOutcome::SignatureOutOfDate;
}

// Whether the check goes on after the gate's answer; outcome is set when not.
bool GoOn(const UpdateEnvironment& env, const GateAnswer& answer, bool running, UpdateOutcome& outcome) {
    switch (answer.verdict) {
    case StatementVerdict::Vouched: return true;
    case StatementVerdict::OutOfDate: outcome = SignatureOutOfDate(env, answer.why, running); return false;
    case StatementVerdict::Refused: outcome = Fail(env); return false;
    case StatementVerdict::Waiting:
        KeepRunningBuild(env, answer.why);
        outcome = UpdateOutcome::WaitingForRelease;
        return false;
    }
    outcome = Fail(env);
    return false;
}

// The last line of defence for the user's files: whatever path reaches this
// point, only a file named like a piece is deleted.
void RemovePiece(const UpdateEnvironment& env, const Text& path) {
    if (IsPieceName(FileNamePart(path))) env.RemoveFile(path);
}

}  // namespace

namespace {

UpdateOutcome Check(const UpdateEnvironment& env) {
    env.SetStatus(kCheckingText);

    // An unreadable executable hashes as empty input and so never matches.
    Bytes running;
    env.ReadWholeFile(env.runDirectory + "/" + env.executableName, running);
    const Text runningDigest = Md5Hex(running);
    running.clear();
    running.shrink_to_fit();

    // Only the first request waits for the network to come up: once the
    // version file has arrived, a lost connection is a failure like any other
    // and the retry label (with the pieces already cached) takes it from there.
    int status = 0;
    Text from = env.updateOrigin + env.updateBase;
    Text versionText = TextFromBytes(GetRetryingWhileNoAnswer(
        [&env, &from](int* got) { return env.HttpGet(from + "/launcherversion.html", kMaxVersionBytes, got); },
        [&env](int milliseconds) {
            if (env.Pause) env.Pause(milliseconds);
        },
        status));
    if (status != 200 || versionText.empty()) return Fail(env);
    ReleaseGate* const gate = env.releaseGate.get();
    if (gate) gate->ChooseBuild(env, runningDigest, from, versionText);
    UpdateOutcome outcome = UpdateOutcome::Failed;
    if (runningDigest == versionText) {
        // A server that keeps serving this build's files would keep the
        // client on it for ever: only an unexpired statement makes it current.
        if (gate && !GoOn(env, gate->ConfirmCurrent(env, versionText), true, outcome)) return outcome;
        env.HideWindow();
        env.SignalUpToDate();
        return UpdateOutcome::UpToDate;
    }

    env.SetStatus(kFetchingListText);
    if (gate && !GoOn(env, gate->AdmitVersion(env, versionText), false, outcome)) return outcome;
    status = 0;
    const Bytes listBody = env.HttpGet(from + "/launcherlist.html", kMaxListBytes, &status);
    if (status != 200) return Fail(env);
    if (gate && !gate->AdmitList(listBody)) return Fail(env);
    const Text listText = TextFromBytes(listBody);
    const TextList lines = SplitText(listText, "\r\n");
    if (lines.empty() || lines.size() > kMaxListLines) return Fail(env);
    // A line is appended to the program's directory to form its cache path,
    // and a cached file that does not match its line is deleted. A line that
    // names anything but a piece (a file of the user's beside the exe, the
    // previous build, a path out of the directory) would let the server
    // read, overwrite or delete it, so such a list is refused before any
    // file is looked at or any piece is fetched.
    for (const Text& line : lines) {
        if (!line.empty() && !IsSafeListLine(line)) return Fail(env);
    }

    size_t pieceCount = 0;
    for (const Text& line : lines) pieceCount += line.empty() ? 0 : 1;
    BuildAssembler build(pieceCount, gate ? gate->BuildCap() : kMaxBuildBytes);
    const int n = static_cast<int>(lines.size());
    for (int i = 1; i <= n; ++i) {
        const Text& line = lines[static_cast<size_t>(i - 1)];
        if (line.empty()) continue;  // counts in n, shows no progress of its own
        const Text expected = ExpectedDigestOfLine(line);
        const Text cachePath = env.runDirectory + line;
        Bytes piece;
        bool cached = env.FileExists(cachePath);
        if (cached) {
            bool tooLarge = false;
            if (!env.ReadFileUpTo(cachePath, build.Room(), piece, &tooLarge)) {
                // Something there that cannot be read (a directory of that
                // name, a file this user may not open) cannot be deleted either.
                if (!tooLarge) return KeepRunningBuild(env, "cannot read " + cachePath);
                // Bigger than the room the build has: no piece of it, whatever
                // it holds, and not read. It is named like a piece: removed,
                // and fetched again.
                RemovePiece(env, cachePath);
                if (env.FileExists(cachePath)) return KeepRunningBuild(env, "cannot remove " + cachePath);
                cached = false;
            }
        }
        if (cached) {
            if (Md5Hex(piece) != expected) {
                // Deleted so that the next run downloads it afresh.
                RemovePiece(env, cachePath);
                return Fail(env);
            }
        } else {
            piece = env.HttpGet(from + line, build.Room(), nullptr);
            if (Md5Hex(piece) != expected) return Fail(env);
            if (!env.WriteFileAtomically(cachePath, piece)) return KeepRunningBuild(env, "cannot write " + cachePath);
        }
        if (!build.Append(piece)) return Fail(env);
        env.SetStatus(ProgressText(i, n, env.RandomInRange(1, 6)));
    }

    if (build.FinishDigest() != versionText) return Fail(env);  // the cached pieces stay
    if (gate && !gate->AdmitBuild(build.build())) {
        // Pieces that match their names but not the signed build: none of
        // them is trusted for the next run either.
        for (const Text& line : lines) {
            if (!line.empty()) RemovePiece(env, env.runDirectory + line);
        }
        return Fail(env);
    }
    // Before the replacement, which does not return when it works. Should it
    // fail, the pieces of both builds are still there.
    CleanPieceCache(env, lines);
    Text whyNot;
    bool diskFull = false;
    if (!env.ReplaceSelfAndRestart(build.build(), whyNot, diskFull)) {
        // The user can make room; the status line says what is in the way
        // long enough to be read.
        if (diskFull) {
            env.SetStatus(kDiskFullText);
            if (env.Pause) env.Pause(kSignatureNoticeMs);
        }
        return KeepRunningBuild(env, whyNot);
    }
    return UpdateOutcome::Replaced;
}

}  // namespace

UpdateOutcome RunUpdateCheck(const UpdateEnvironment& env) {
    // A proxy that asks for credentials answers every request alike, and no
    // retry gets past it until the user gives it some in the system's
    // settings: a failure after its answer names it instead of the network.
    bool proxyAsked = false;
    UpdateEnvironment watched = env;
    watched.HttpGet = [&env, &proxyAsked](const Text& url, size_t maxBytes, int* status) {
        int got = 0;
        Bytes body = env.HttpGet(url, maxBytes, &got);
        proxyAsked = got == kProxyAuthenticationStatus;
        if (status) *status = got;
        return body;
    };
    watched.SetStatus = [&env, &proxyAsked](const Text& text) {
        env.SetStatus(proxyAsked && text == kNetworkErrorText ? Text(kProxyAuthenticationText) : text);
    };
    return Check(watched);
}
