#include "update/update_win.h"

#include "app/app_win.h"
#include "app/update_window_win.h"
#include "build_config.h"
#include "http/http_client.h"
#include "update/self_replace_win.h"
#include "update/update_progress.h"
#include "util/file_win.h"

UpdateEnvironment WindowsUpdateEnvironment() {
    UpdateEnvironment env;
    env.updateOrigin = Text("http://") + DADUDE_UPDATE_HOST + ":5173";
    env.runDirectory = runDirectory();
    env.executableName = executableName();
    env.HttpGet = [](const Text& url, int* status) { return ::HttpGet(url, Text(), status); };
    env.FileExists = [](const Text& path) { return ::FileExists(path); };
    env.ReadWholeFile = [](const Text& path, Bytes& content) { return ::ReadWholeFile(path, content); };
    env.WriteFileAtomically = [](const Text& path, const Bytes& content) {
        return ::WriteFileAtomically(path, content);
    };
    env.RemoveFile = [](const Text& path) { return DeleteFileW(Widen(path).c_str()) != FALSE; };
    env.SetStatus = SetUpdateStatus;
    env.EnableRetry = ::EnableRetry;
    env.HideWindow = HideUpdateCheckWindow;
    env.SignalUpToDate = ::SignalUpToDate;
    env.RandomInRange = [](int low, int high) { return static_cast<int>(::RandomInRange(low, high)); };
    const Text exePath = env.runDirectory + "\\" + env.executableName;
    env.ReplaceSelfAndRestart = [exePath](const Bytes& build) {
        return ::ReplaceSelfAndRestart(exePath, build, WindowsReplacementSystem());
    };
    return env;
}

DWORD WINAPI UpdateCheckThread(LPVOID) {
    EnsureComApartment();
    RunUpdateCheck(WindowsUpdateEnvironment());
    return 0;
}
