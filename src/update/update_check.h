// The update check: is the running executable the build that the update
// server publishes, and if not, fetch, verify and install the new one.
//
// How it works: the server publishes "/launcherversion.html" (the MD5 of the
// current build as 32 lower-case hex digits) and "/launcherlist.html" (CR LF
// separated paths of the build's pieces, each named after its own MD5). A
// piece is taken from the cache below the program's directory when it is
// there with the right digest, or downloaded and cached. The joined pieces
// must match the version text before the build replaces the running one;
// then the cache drops the pieces of older builds (piece_cache.h). A list
// with a line that names no piece (piece_name.h) is refused before any file
// is looked at. Every failure of the network or of a digest shows the same
// network error text and enables retry. A local obstacle (a piece that cannot
// be cached or read, a replacement refused by the files, the rights or the
// disk) is not the network's fault and retrying would meet it again: its
// cause is logged and the running build goes on as if it were current.
//
// The files are read below the channel's base (updateBase). A build made
// with a vendor key passes the check a ReleaseGate
// (signed_release.h) and then installs only what the vendor signed, and
// believes it is current only while the vendor's unexpired statement says
// so: the gate confirms the running build when the version file names it,
// admits another version before the list is fetched, the list before any
// piece is, and the joined build before it replaces the running one. A
// refusal fails like a network error; a statement that is missing or out of
// date installs nothing, says so in the status line and the log, and the
// program goes on to its main window. Without a key there is no gate: the
// signature files are never fetched and the check is exactly the one above.
//
// All I/O goes through UpdateEnvironment so that the whole protocol runs in
// tests against fakes; the Windows adapter (update_win.cpp) supplies the
// real HTTP, files and window calls.
#pragma once

#include <functional>
#include <memory>

#include "http/no_answer_retry.h"
#include "update/piece_name.h"
#include "util/text.h"

// Status line texts of the update window.
extern const char kCheckingText[];      // "检查是否有更新"
extern const char kFetchingListText[];  // "获取更新列表"
extern const char kNetworkErrorText[];  // "网络异常,请重试..."
extern const char kSignatureOutOfDateText[];  // "更新服务器的签名已过期"
// The disk has no room for the new build: the running build goes on.
extern const char kDiskFullText[];  // "磁盘空间不足"
// How long either text stays on screen before the main window opens.
constexpr int kSignatureNoticeMs = 1500;

// What the server may make the check hold. Going past a cap fails the run
// like a network error, before the memory grows: each request reads at most
// its cap, and a piece at most the room the build has left.
//
// The version file is 32 hex digits; the rest is room for what a server
// might put after a NUL, which the comparison ignores.
constexpr size_t kMaxVersionBytes = 1024;
// A list line is about 45 bytes ("/files/" + 32 hex digits + ".bin"); the cap
// leaves 256 bytes for each of kMaxListLines lines.
constexpr size_t kMaxListBytes = size_t(1) << 20;
// The build is a few hundred KB, published in 1 MiB pieces by default: one
// line. 4096 lines still hold the largest build in pieces of 16 KiB.
constexpr size_t kMaxListLines = 4096;
// The whole new build, held in memory once while it is checked: a hundred
// times today's size, and small beside the 2 GB of a 32-bit process.
constexpr size_t kMaxBuildBytes = size_t(64) << 20;

// The status of an answer that arrived but was not taken (see HttpGet
// below) is kRefusedAnswerStatus, and requests that get no answer are sent
// again (GetRetryingWhileNoAnswer): http/no_answer_retry.h.

class ReleaseGate;

struct UpdateEnvironment {
    Text updateOrigin;    // "http://host:5173": no path, no trailing slash
    // The channel's folder on the server (update_channel.h): "" for the
    // default channel, "/NAME" for channel NAME. Every file of the check is
    // read below origin + base; a piece is cached at the same path whatever
    // the base.
    Text updateBase;
    Text runDirectory;    // without a trailing separator
    Text executableName;  // file name with extension

    // status is written only when supplied. Any failure gives an empty body:
    // status 0 when no answer arrived at all (refused, unreachable, name not
    // resolved, timed out before a status line), kRefusedAnswerStatus when an
    // answer came but was refused (a body longer than maxBytes, which is not
    // read past that, or shorter than it announced).
    std::function<Bytes(const Text& url, size_t maxBytes, int* status)> HttpGet;
    std::function<bool(const Text& path)> FileExists;
    std::function<bool(const Text& path, Bytes& content)> ReadWholeFile;
    // Reads the whole file only when it holds at most maxBytes; otherwise
    // false, with *tooLarge set when it is there but bigger (it is not read:
    // a planted file of gigabytes must never be loaded).
    std::function<bool(const Text& path, size_t maxBytes, Bytes& content, bool* tooLarge)> ReadFileUpTo;
    // Creates missing directories; the file appears whole or not at all
    // (it need not be flushed: a cached piece is checked whenever it is read).
    std::function<bool(const Text& path, const Bytes& content)> WriteFileAtomically;
    std::function<bool(const Text& path)> RemoveFile;
    // The names of the plain files in a directory (no subdirectories, no
    // links); empty when it cannot be read.
    std::function<TextList(const Text& directory)> ListFiles;

    std::function<void(const Text& text)> SetStatus;
    std::function<void(bool enabled)> EnableRetry;
    std::function<void()> HideWindow;
    std::function<void()> SignalUpToDate;
    std::function<int(int low, int high)> RandomInRange;
    // Installs the verified build and ends the program. In the program it
    // returns only when it could not (false, the previous build back in
    // place, whyNot saying which step failed, diskFull whether the disk had
    // no room for it); a test double returns true for a completed
    // replacement.
    std::function<bool(const Bytes& build, Text& whyNot, bool& diskFull)> ReplaceSelfAndRestart;
    // Records one line in the program's small log beside the executable
    // (why an update was not installed, or why the server was not believed).
    std::function<void(const Text& line)> LogLine;
    // Pauses the check's thread (the window thread keeps painting): the
    // notice of an out-of-date signature, and the waits before the version
    // file is asked for again when no answer came.
    std::function<void(int milliseconds)> Pause;

    // Set only in a build made with a vendor key.
    std::shared_ptr<ReleaseGate> releaseGate;
};

// What the vendor's statement says of a version (signed_release.h).
enum class StatementVerdict {
    Vouched,    // go on
    OutOfDate,  // nothing installed; reported; the main window opens
    Refused,    // fails like a network error
    Waiting,    // below a release taken from another base: logged; the main window opens
};
struct GateAnswer {
    StatementVerdict verdict;
    Text why;  // for the log, when not Vouched
};

// What a build with a vendor key adds to the check; each false refuses the
// update like a network error.
class ReleaseGate {
public:
    virtual ~ReleaseGate() = default;
    // Once the version file below from (updateOrigin + updateBase) has
    // arrived, before anything else is judged: the gate may choose a staged
    // build instead (rollout_statement.h), and then sets from to the staged
    // build's folder and versionText to its version file. Never fails the
    // check.
    virtual void ChooseBuild(const UpdateEnvironment& env, const Text& runningDigest, Text& from,
                             Text& versionText) = 0;
    // When the version file names the running build.
    virtual GateAnswer ConfirmCurrent(const UpdateEnvironment& env, const Text& versionText) = 0;
    // Once the version file names another build, before the list is fetched.
    virtual GateAnswer AdmitVersion(const UpdateEnvironment& env, const Text& versionText) = 0;
    // The most the new build may hold (at most kMaxBuildBytes).
    virtual size_t BuildCap() const = 0;
    // The list's body as it arrived, before it is read.
    virtual bool AdmitList(const Bytes& listBody) = 0;
    // The joined build that matched the version file, before it replaces the
    // running one.
    virtual bool AdmitBuild(const Bytes& build) = 0;
};

enum class UpdateOutcome {
    UpToDate,    // window hidden, main window signalled
    Failed,      // network error text shown, retry enabled
    Replaced,    // the build was installed and the new process started
    KeptRunning, // a local obstacle: logged, window hidden, main window signalled (a full
                 // disk shows kDiskFullText for kSignatureNoticeMs first)
    SignatureOutOfDate,  // no unexpired statement: reported, logged, main window signalled
    WaitingForRelease,   // a release below one taken from another base (a channel left, a staged
                         // build taken): nothing installed, logged, window hidden, main window signalled
};

// One run of the check, start to end, on the calling thread.
UpdateOutcome RunUpdateCheck(const UpdateEnvironment& env);

// The digest a list line promises: the text between the last "." and the
// nearest earlier "/" (empty when the line has no such pair).
Text ExpectedDigestOfLine(const Text& line);
