// The update check on an arbitrary update list, against a program folder
// that holds the user's own files and a stale file at every path the list
// names: nothing is written, read or deleted outside the program's folder,
// only pieces are deleted, and the user's files stay. The bytes after the
// first NUL are the recorded list of the installed build, for the clean-up
// after an update.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/fake_files.h"
#include "update/piece_cache.h"
#include "update/update_check.h"
#include "util/md5.h"
#include "util/path.h"

namespace {

const Text kRunDir = "C:\\app";
const Text kUserFiles[] = {"C:\\app/thesis.docx", "C:\\app/tool.exe.bak", "C:\\app/files/notes.txt", "C:\\up.bin"};

void Check(bool ok) {
    if (!ok) std::abort();
}

// A path the update code may write or delete: the program's folder, "/", then
// a list line that names a piece; and for a deletion a piece's own name.
bool IsPiecePath(const Text& path) {
    return path.compare(0, kRunDir.size(), kRunDir) == 0 && IsSafeListLine(path.substr(kRunDir.size())) &&
           IsPieceName(FileNamePart(path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const Text listText = input.substr(0, nul);
    const Text record = nul == Bytes::npos ? Text() : input.substr(nul + 1);

    FakeFiles fs;
    fs.files[kRunDir + "/tool.exe"] = FakeFile{"the running build"};
    for (const Text& user : kUserFiles) fs.files[user] = FakeFile{"the user's"};
    const TextList lines = SplitText(listText, "\r\n");
    for (const Text& line : lines) {
        if (!line.empty() && !fs.Exists(kRunDir + line)) fs.files[kRunDir + line] = FakeFile{"stale"};
    }
    fs.files[kRunDir + "/tool.exe.pieces"] = FakeFile{record};

    UpdateEnvironment env;
    env.updateOrigin = "http://update.test:5173";
    env.runDirectory = kRunDir;
    env.executableName = "tool.exe";
    env.HttpGet = [&](const Text& url, size_t maxBytes, int* status) {
        Bytes body = "a piece";
        if (url == env.updateOrigin + "/launcherversion.html") body = Md5Hex("a new build");
        if (url == env.updateOrigin + "/launcherlist.html") body = listText;
        if (body.size() > maxBytes) body.clear();  // as the client: past its cap, nothing
        if (status) *status = body.empty() ? 0 : 200;
        return body;
    };
    env.FileExists = [&](const Text& p) { return fs.Exists(p); };
    env.ReadWholeFile = [&](const Text& p, Bytes& c) {
        Check(p == kRunDir + "/tool.exe" || p == kRunDir + "/tool.exe.pieces" || IsPiecePath(p));
        return fs.Read(p, c);
    };
    env.ReadFileUpTo = [&](const Text& p, size_t maxBytes, Bytes& c, bool* tooLarge) {
        Check(p == kRunDir + "/tool.exe.pieces" || IsPiecePath(p));
        if (fs.ContentOf(p).size() > maxBytes) {
            if (tooLarge) *tooLarge = true;
            return false;
        }
        return fs.Read(p, c);
    };
    env.WriteFileAtomically = [&](const Text& p, const Bytes& c) {
        Check(p == kRunDir + "/tool.exe.pieces" || IsPiecePath(p));
        return fs.Write(p, c);
    };
    env.RemoveFile = [&](const Text& p) {
        Check(IsPiecePath(p));
        return fs.Delete(p);
    };
    env.ListFiles = [&](const Text& dir) { return fs.List(dir); };
    env.SetStatus = [](const Text&) {};
    env.EnableRetry = [](bool) {};
    env.HideWindow = [] {};
    env.SignalUpToDate = [] {};
    env.RandomInRange = [](int low, int) { return low; };
    env.ReplaceSelfAndRestart = [](const Bytes&, Text&, bool&) { return true; };

    RunUpdateCheck(env);
    // The clean-up after an update, with this list as the new build's when
    // the check would accept it.
    bool accepted = true;
    for (const Text& line : lines) accepted = accepted && (line.empty() || IsSafeListLine(line));
    if (accepted) CleanPieceCache(env, lines);

    for (const Text& user : kUserFiles) Check(fs.ContentOf(user) == "the user's");
    Check(fs.ContentOf(kRunDir + "/tool.exe") == "the running build");
    return 0;
}
