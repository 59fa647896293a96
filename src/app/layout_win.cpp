/*
 * Converts layout numbers written for 96 DPI into pixels for a given DPI through ScaleToDpi, then
 * places controls by id, makes the program's font, sizes a window or applies the rectangle
 * suggested on a DPI change.
 */
#include "app/layout_win.h"

#include "util/dpi.h"

void PlaceControls(HWND window, const ControlPlace* places, size_t count, int dpi) {
    for (size_t i = 0; i < count; ++i) {
        const ControlPlace& p = places[i];
        HWND control = GetDlgItem(window, p.id);
        // An id with no control in this window is skipped, so a table may list ids the window
        // lacks.
        if (!control) continue;
        SetWindowPos(control, nullptr, ScaleToDpi(p.x, dpi), ScaleToDpi(p.y, dpi), ScaleToDpi(p.width, dpi),
                     ScaleToDpi(p.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

HFONT CreateUiFont(int height, int dpi, DWORD charset, DWORD quality) {
    // Width 0 lets the font mapper pick the width that suits the scaled height.
    return CreateFontW(ScaleToDpi(height, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, quality, DEFAULT_PITCH | FF_DONTCARE, L"Microsoft YaHei");
}

void SetChildFonts(HWND window, HFONT font) {
    // Only direct children are walked; their own children keep their fonts.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
}

void SizeWindowForDpi(HWND window, int width, int height, int dpi) {
    SetWindowPos(window, nullptr, 0, 0, ScaleToDpi(width, dpi), ScaleToDpi(height, dpi),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TakeSuggestedRect(HWND window, LPARAM lParam) {
    const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
    // Width and height come from the rectangle's edges, e.g. left 100 and right 500 give width
    // 400.
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}
