#include "update/update_win.h"

#include <algorithm>
#include <string>

#include "build_config.h"
#include "http/http_client.h"
#include "runtime/accepted_release_win.h"
#include "runtime/program_log_win.h"
#include "runtime/runtime_win.h"
#include "update/build_release.h"
#include "update/piece_files_win.h"
#include "update/self_replace_win.h"
#include "update/signed_release.h"
#include "update/update_channel.h"
#include "update/update_progress.h"
#include "util/crypto_win.h"
#include "util/file_io_win.h"
#include "util/program_place_win.h"
#include "util/staged_file_win.h"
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
    ReleasePlaces ReadReleasePlaces() override {
        ReleasePlaces places;
        places.machine.known = ReadAcceptedFrom(RecordPlace::Machine, kAcceptedReleaseKey, places.machine.base);
        places.user.known = ReadAcceptedFrom(RecordPlace::User, kAcceptedReleaseKey, places.user.base);
        return places;
    }
    void RecordAcceptedRelease(uint64_t release) override {
        RecordAcceptedReleaseEverywhere(kAcceptedReleaseKey, kAcceptedUpdateValue, release);
    }
    void RecordAcceptedReleaseFrom(uint64_t release, const Text& base) override {
        RecordAcceptedReleaseFromEverywhere(kAcceptedReleaseKey, release, base);
    }
    bool MachineNumber(uint64_t& number) override { return ::MachineNumber(kAcceptedReleaseKey, number); }
    uint64_t NowUtcSeconds() override { return UtcSecondsNow(); }
};
#endif

}  // namespace

Text ChannelBaseFromRegistry(const wchar_t* subKey) {
    RegKey key;
    // Room for the longest name, its NUL and one more character: a longer
    // value does not fit, and one that fits but is too long is refused below.
    wchar_t value[kMaxChannelName + 2];
    DWORD type = 0, size = sizeof value;
    LONG got = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Put());
    if (got == ERROR_SUCCESS) {
        got = RegQueryValueExW(key.Get(), L"Channel", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    }
    if (got == ERROR_FILE_NOT_FOUND) return Text();
    char base[kMaxChannelName + 3] = {'/'};
    size_t n = 0;
    if (got == ERROR_SUCCESS && type == REG_SZ) {
        n = size / sizeof(wchar_t);
        if (n > 0 && value[n - 1] == L'\0') --n;
        for (size_t i = 0; i < n; ++i) base[i + 1] = value[i] < 0x80 ? static_cast<char>(value[i]) : '?';
    }
    if (IsChannelName(std::string_view(base + 1, n))) return Text(base, n + 1);
    AppendToProgramLog("the update channel in the registry names no channel: the default channel is used");
    return Text();
}

UpdateEnvironment WindowsUpdateEnvironment() {
    UpdateEnvironment env;
    env.updateOrigin = Text("http://") + DADUDE_UPDATE_HOST + ":5173";
    env.updateBase = ChannelBaseFromRegistry(kAcceptedReleaseKey);
    // The check names the program's files by narrowed texts (its log lines
    // show them so); each is looked up as the exact wide path behind it.
    const ProgramPlace place = ProgramPlace::Running();
    env.runDirectory = place.directoryText;
    env.executableName = place.nameText;
    env.HttpGet = [](const Text& url, size_t maxBytes, int* status) {
        HttpResult answer = ::HttpGet(url, Text(), maxBytes, kHttpGetDeadlineMs);
        if (status) *status = answer.status == 0 && answer.answered ? kRefusedAnswerStatus : answer.status;
        return std::move(answer.body);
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
