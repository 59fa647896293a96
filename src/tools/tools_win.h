// The maintenance commands of the main window; each runs on the window thread.
#pragma once

#include <windows.h>

#include <string>

#include "util/text.h"

void RepairWebView2(HWND button);       // "修复Edge"
void VisitVendorSite();                 // "访问官网"
void OpenInstallDir(const Text& installDir);  // "打开安装目录"
void ShowSoundSettings(HWND button);    // "查看内录"
void RepairLoopbackInputs();            // "修复内录"
void OpenDataDir();                     // "打开数据目录"
// Popup menu "清理缓存" for the selected row's program file name (empty when
// no row is selected).
void ClearProductCache(const Text& exeName);

// The work of "清理缓存" for one row: deletes the cache folder that exeName
// names under appData. False, with nothing touched, when exeName names no
// cache folder.
bool ClearCacheFolder(const std::wstring& appData, const Text& exeName);
