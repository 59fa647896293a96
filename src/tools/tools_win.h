// The maintenance commands of the main window; each runs on the window thread.
#pragma once

#include <windows.h>

void RepairWebView2(HWND button);       // "修复Edge"
void VisitVendorSite();                 // "访问官网"
void OpenInstallDir();                  // "打开安装目录"
void ShowSoundSettings(HWND button);    // "查看内录"
void RepairLoopbackInputs();            // "修复内录"
void OpenDataDir();                     // "打开数据目录"
void ClearProductCache();               // popup menu "清理缓存"
