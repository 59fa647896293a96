// The folder and web-site buttons and the popup item "清理缓存" of the main
// window; each runs on the window thread.
#pragma once

#include <windows.h>

#include <string>

#include "util/text.h"

void VisitVendorSite();                 // "访问官网"
void OpenInstallDir(const Text& installDir);  // "打开安装目录"
void OpenDataDir();                     // "打开数据目录"
// Popup menu "清理缓存" for the selected row's program file name (empty when
// no row is selected).
void ClearProductCache(const Text& exeName);

// The work of "清理缓存" for one row: deletes the cache folder that exeName
// names under appData. False, with nothing touched, when exeName names no
// cache folder.
bool ClearCacheFolder(const std::wstring& appData, const Text& exeName);
