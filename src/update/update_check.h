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
// is looked at. Every failure shows the same network error text and enables
// retry.
//
// All I/O goes through UpdateEnvironment so that the whole protocol runs in
// tests against fakes; the Windows adapter (update_win.cpp) supplies the
// real HTTP, files and window calls.
#pragma once

#include <functional>

#include "update/piece_name.h"
#include "util/text.h"

// Status line texts of the update window.
extern const char kCheckingText[];      // "检查是否有更新"
extern const char kFetchingListText[];  // "获取更新列表"
extern const char kNetworkErrorText[];  // "网络异常,请重试..."

struct UpdateEnvironment {
    Text updateOrigin;    // "http://host:5173": no path, no trailing slash
    Text runDirectory;    // without a trailing separator
    Text executableName;  // file name with extension

    // status is written only when supplied; any failure gives an empty body
    // and status 0.
    std::function<Bytes(const Text& url, int* status)> HttpGet;
    std::function<bool(const Text& path)> FileExists;
    std::function<bool(const Text& path, Bytes& content)> ReadWholeFile;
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
    // place); a test double returns true for a completed replacement.
    std::function<bool(const Bytes& build)> ReplaceSelfAndRestart;
};

enum class UpdateOutcome {
    UpToDate,    // window hidden, main window signalled
    Failed,      // network error text shown, retry enabled
    Replaced,    // the build was installed and the new process started
};

// One run of the check, start to end, on the calling thread.
UpdateOutcome RunUpdateCheck(const UpdateEnvironment& env);

// The digest a list line promises: the text between the last "." and the
// nearest earlier "/" (empty when the line has no such pair).
Text ExpectedDigestOfLine(const Text& line);
