// The "查看内录" and "修复内录" buttons of the main window; each runs on the
// window thread.
#pragma once

#include <windows.h>

void ShowSoundSettings(HWND button);    // "查看内录"
void RepairLoopbackInputs();            // "修复内录"
