// The two windows' layout: positions, sizes and font heights are written
// for 96 DPI and scaled for the DPI the window is shown at.
#pragma once

#include <windows.h>

#include <cstddef>

// A control's rectangle in its window's client area, at 96 DPI.
struct ControlPlace {
    int id;
    int x, y, width, height;
};
// Moves and sizes each control of window for dpi.
void PlaceControls(HWND window, const ControlPlace* places, size_t count, int dpi);
// The program's face ("Microsoft YaHei") with a character height given at 96
// DPI (a negative number, as CreateFont takes it), scaled for dpi.
HFONT CreateUiFont(int height, int dpi, DWORD charset, DWORD quality);
// Gives every child control of window the font; the caller keeps it alive.
void SetChildFonts(HWND window, HFONT font);
// Sets the outer size of a window, given at 96 DPI, for dpi; its place stays.
void SizeWindowForDpi(HWND window, int width, int height, int dpi);
// WM_DPICHANGED's part common to both windows: the window takes the system's
// suggested rectangle (lParam); the caller then lays its controls out again
// for the new DPI, HIWORD(wParam).
void TakeSuggestedRect(HWND window, LPARAM lParam);
