#include "update/update_win.h"

#include <algorithm>
#include <string>

#include "build_config.h"
#include "http/http_client.h"
#include "runtime/runtime_win.h"
#include "update/accepted_release_win.h"
#include "update/build_release.h"
#include "update/piece_files_win.h"
#include "update/self_replace_win.h"
#include "update/signed_release.h"
#include "update/update_progress.h"
#include "util/crypto_win.h"
#include "util/file_win.h"
#include "util/handle_win.h"

namespace {

#ifdef DADUDE_VENDOR_KEY_HEX
// The compiled-in vendor key, checked with the system's cryptography; the
// accepted release is kept for the machine and for the user.
class CngReleaseGate : public SignedReleaseGate {
public:
    CngReleaseGate() : SignedReleaseGate(BuildRelease()) {}

protected:
    Text Sha256Hex(const Bytes& data) override { return Sha256HexCng(data); }
    bool VerifyVendorSignature(const Bytes& message, const Bytes& signature) override {
        return SignedByVendorKey(message, signature);
    }
    ReleaseRecords ReadReleaseRecords() override {
        ReleaseRecords records;
        records.machine = ReadAcceptedRelease(RecordPlace::Machine, kAcceptedReleaseKey, kAcceptedUpdateValue);
        records.user = ReadAcceptedRelease(RecordPlace::User, kAcceptedReleaseKey, kAcceptedUpdateValue);
        return records;
    }
    void RecordAcceptedRelease(uint64_t release) override {
        RecordAcceptedReleaseEverywhere(kAcceptedReleaseKey, kAcceptedUpdateValue, release);
    }
    uint64_t NowUtcSeconds() override { return UtcSecondsNow(); }
};
#endif

}  // namespace

// Grows by a line at a time; once it would pass kProgramLogLimit it starts
// afresh, so it stays small however often an update is kept out. The folder
// may be writable by others: a name that is a directory, a link or a second
// name of some other file is left alone and nothing is written.
void AppendToProgramLog(const std::wstring& path, const Text& line) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.Get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        info.nNumberOfLinks != 1) {
        return;
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    // "YYYY-MM-DD hh:mm:ss ", each field zero-padded to its width.
    Text stamp;
    const auto field = [&stamp](unsigned value, size_t width, char after) {
        Text digits = NumberToText(static_cast<long long>(value));
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        stamp += digits;
        stamp += after;
    };
    field(now.wYear, 4, '-');
    field(now.wMonth, 2, '-');
    field(now.wDay, 2, ' ');
    field(now.wHour, 2, ':');
    field(now.wMinute, 2, ':');
    field(now.wSecond, 2, ' ');
    const Text entry = stamp + line.substr(0, 1024) + "\r\n";
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size)) return;
    LARGE_INTEGER at;
    at.QuadPart = size.QuadPart + static_cast<LONGLONG>(entry.size()) > kProgramLogLimit ? 0 : size.QuadPart;
    if (!SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN)) return;
    if (at.QuadPart == 0 && !SetEndOfFile(file.Get())) return;
    DWORD written = 0;
    WriteFile(file.Get(), entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
}

void AppendToProgramLog(const Text& line) { AppendToProgramLog(executablePath() + L".log", line); }

UpdateEnvironment WindowsUpdateEnvironment() {
    UpdateEnvironment env;
    env.updateOrigin = Text("http://") + DADUDE_UPDATE_HOST + ":5173";
    // The check names the program's files by narrowed texts (its log lines
    // show them so); each is looked up as the exact wide path behind it.
    const ProgramPlace place = ProgramPlace::Running();
    env.runDirectory = place.directoryText;
    env.executableName = place.nameText;
    env.HttpGet = [](const Text& url, size_t maxBytes, int* status) {
        bool answered = false;
        Bytes body = ::HttpGet(url, Text(), status, maxBytes, kHttpGetDeadlineMs, &answered);
        if (status && *status == 0 && answered) *status = kRefusedAnswerStatus;
        return body;
    };
    env.FileExists = [place](const Text& path) { return ::FileExists(place.ExactPath(path)); };
    env.ReadWholeFile = [place](const Text& path, Bytes& content) {
        return ::ReadWholeFile(place.ExactPath(path), content);
    };
    // The cache's files are reached through held real folders only
    // (piece_files_win.h). A cache piece is not flushed: every read of a
    // cached piece checks its digest, so one that a power loss left damaged
    // is deleted and fetched again, and a flush per piece would about double
    // the time of an update. (The staged build, which nothing checks after a
    // restart, is flushed.)
    const std::wstring top = place.directory;
    env.ReadFileUpTo = [top, place](const Text& path, size_t maxBytes, Bytes& content, bool* tooLarge) {
        return ReadCacheFile(top, place.ExactPath(path), maxBytes, content, tooLarge);
    };
    env.WriteFileAtomically = [top, place](const Text& path, const Bytes& content) {
        return WriteCacheFile(top, place.ExactPath(path), content);
    };
    env.RemoveFile = [top, place](const Text& path) { return RemoveCacheFile(top, place.ExactPath(path)); };
    env.ListFiles = [top, place](const Text& directory) { return ListCacheFolder(top, place.ExactPath(directory)); };
    env.RandomInRange = [](int low, int high) { return static_cast<int>(::RandomInRange(low, high)); };
    env.ReplaceSelfAndRestart = [place](const Bytes& build, Text& whyNot, bool& diskFull) {
        return ::ReplaceSelfAndRestart(place.exePathText(), build, WindowsReplacementSystem(place), &whyNot, &diskFull);
    };
    env.LogLine = [place](const Text& line) { AppendToProgramLog(place.exePath() + L".log", line); };
    // The check runs on its own thread; the window thread keeps painting.
    env.Pause = [](int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); };
#ifdef DADUDE_VENDOR_KEY_HEX
    // Made with a vendor key: only what the vendor signed is installed.
    env.releaseGate = std::make_shared<CngReleaseGate>();
#endif
    return env;
}
