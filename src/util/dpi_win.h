// The density a window is shown at. The program declares itself aware of
// each monitor's DPI, so it sizes its windows itself.
#pragma once

#include <windows.h>

// The window's DPI (GetDpiForWindow where the system has it), else the
// screen's; 96 when neither can be read.
int WindowDpi(HWND window);
// The DPI before a window exists: the system's (the primary monitor's).
int SystemDpi();
