// The folder and web-site buttons and the popup item "清理缓存".
#include <windows.h>

#include <string>

#include "app/app_win.h"
#include "build_config.h"
#include "catalogue/list_helper_win.h"
#include "tools/system_win.h"
#include "tools/tools.h"
#include "tools/tools_win.h"
#include "util/file_win.h"

namespace {

const char kDataDir[] = "C:/ZTbak/";

Text EnvironmentValue(const wchar_t* name) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(name, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (n == 0) return Text();
        if (n < buffer.size()) {
            buffer.resize(n);
            return Narrow(buffer);
        }
        buffer.resize(n);  // n is the size needed, terminator included
    }
}

// True when a folder between appData and the cache folder itself is a link:
// deleting below it would reach outside the application-data folder. (The
// cache folder itself being a link is handled by the deletion.)
bool CrossesLinkOnTheWay(const Text& appData, const Text& exeName) {
    for (size_t i = 0; i < exeName.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(exeName[i]);
        if (IsLeadByte(c) && i + 1 < exeName.size()) {
            ++i;
            continue;
        }
        if ((c == '\\' || c == '/') && IsLink(appData + "\\" + exeName.substr(0, i))) return true;
    }
    return false;
}

}  // namespace

void ClearProductCache() {
    const int row = productList ? productList->SelectedRow() : 0;
    const Text name = row > 0 ? productList->GetCell(row, 2) : Text();
    if (name.empty()) return;
    // The name comes from the server's catalogue: a folder outside the
    // application-data folder is never deleted, whatever the name says.
    const Text appData = EnvironmentValue(L"APPDATA");
    const Text folder = CacheFolderPath(appData, name);
    if (!folder.empty() && !CrossesLinkOnTheWay(appData, name)) DeleteDirectoryTree(folder);
    ShowInfo("目标缓存清理成功!");
}

void OpenInstallDir() {
    EnsureDirectoryOf(installDir);
    OpenWithShell(L"explore", installDir);
}

void OpenDataDir() {
    EnsureDirectoryOf(kDataDir);
    OpenWithShell(L"explore", kDataDir);
}

void VisitVendorSite() { OpenWithShell(L"open", DADUDE_HOME_PAGE); }
