// The "修复Edge" button of the main window; it runs on the window thread.
#pragma once

#include <windows.h>

void RepairWebView2(HWND button);       // "修复Edge"
