// The folder and web-site buttons and the popup item "清理缓存".
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "build_config.h"
#include "runtime/runtime_win.h"
#include "tools/cache_folder.h"
#include "tools/delete_tree_win.h"
#include "tools/folders_win.h"
#include "tools/process_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"

namespace {

const char kDataDir[] = "C:/ZTbak/";

// The user's roaming application-data folder as the shell knows it. The
// environment's APPDATA is whatever the starter of the process put there.
std::wstring RoamingAppDataFolder() {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
    const std::wstring folder = SUCCEEDED(result) && path ? path : L"";
    CoTaskMemFree(path);  // also when the call failed
    return folder;
}

}  // namespace

bool ClearCacheFolder(const std::wstring& appData, const Text& name) {
    // The name comes from the server's catalogue: only a program file name
    // names a cache folder, so no other folder of the profile is reachable.
    if (!IsCacheFolderName(name)) return false;
    // The folder is named by the wide path: the profile's path may hold
    // characters that code page 936 lacks.
    if (!CacheFolderPath(Narrow(appData), name).empty()) DeleteDirectoryTree(appData + L"\\" + Widen(name));
    return true;
}

void ClearProductCache(const Text& exeName) {
    // A name that names no cache folder is treated like no row at all.
    if (!ClearCacheFolder(RoamingAppDataFolder(), exeName)) return;
    ShowInfo("目标缓存清理成功!");
}

void OpenInstallDir(const Text& installDir) {
    EnsureDirectoryOf(Widen(installDir));
    OpenWithShell(L"explore", installDir);
}

void OpenDataDir() {
    EnsureDirectoryOf(Widen(kDataDir));
    OpenWithShell(L"explore", kDataDir);
}

void VisitVendorSite() { OpenWithShell(L"open", DADUDE_HOME_PAGE); }
