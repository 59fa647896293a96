#include "app/update_window_win.h"

#include <atomic>
#include <cmath>

#include "app/layout_win.h"
#include "app/main_window_win.h"
#include "http/http_client.h"
#include "runtime/runtime_win.h"
#include "update/update_win.h"
#include "util/dpi.h"
#include "util/dpi_win.h"
#include "util/encoding_win.h"
#include "util/handle_win.h"

namespace {

constexpr int kWindowWidth = 452;
constexpr int kWindowHeight = 196;
constexpr COLORREF kBackgroundColour = RGB(40, 40, 40);
constexpr COLORREF kTextColour = RGB(220, 220, 220);
constexpr COLORREF kRetryColour = RGB(110, 180, 240);
constexpr COLORREF kBarColour = RGB(70, 130, 180);

// Private messages of the window.
constexpr UINT kFirstActivationMessage = WM_APP + 1;
constexpr UINT kFeedbackMessage = WM_APP + 2;  // the retry label's feedback event
constexpr UINT kSetStatusMessage = WM_APP + 3;  // lParam: const wchar_t*
constexpr UINT kEnableRetryMessage = WM_APP + 4;  // wParam: enabled
constexpr UINT kHideMessage = WM_APP + 5;
constexpr WPARAM kUpToDate = 10085;

// The busy animation: 91 frames of 30 ms, drawn in code.
constexpr int kFrameCount = 91;
constexpr UINT kFrameMilliseconds = 30;
constexpr UINT_PTR kAnimationTimer = 1;

std::atomic<HWND> updateWindow{nullptr};
GdiObject backgroundBrush;
GdiObject barBrush;
GdiObject windowFont;
bool firstActivationSeen = false;

const wchar_t kWindowClass[] = L"DAdudeUpdateCheckWindow";
const wchar_t kAnimationClass[] = L"DAdudeBusyAnimation";

HWND Control(HWND window, int id) { return GetDlgItem(window, id); }

// Twelve dots on a circle; the brightest one goes round once per 91 frames
// and the others fade behind it.
void PaintBusyFrame(HDC dc, const RECT& area, int frame) {
    HBRUSH background = static_cast<HBRUSH>(backgroundBrush.Get());
    FillRect(dc, &area, background);
    const int dots = 12;
    const double centreX = (area.right - area.left) / 2.0;
    const double centreY = (area.bottom - area.top) / 2.0;
    // Drawn for the 60-pixel box at 96 DPI and scaled with the box.
    const double scale = (area.right - area.left) / 60.0;
    const double radius = 21.0 * scale;
    const double head = static_cast<double>(frame) * dots / kFrameCount;
    for (int i = 0; i < dots; ++i) {
        const double angle = 2.0 * 3.14159265358979 * i / dots - 3.14159265358979 / 2.0;
        double behind = head - i;
        while (behind < 0) behind += dots;
        const double strength = 1.0 - behind / dots;  // 1 at the head, fading behind it
        const int level = 60 + static_cast<int>(strength * 180.0);
        GdiObject brush(CreateSolidBrush(RGB(level * 70 / 240, level * 150 / 240, level)));
        const int x = static_cast<int>(centreX + radius * std::cos(angle));
        const int y = static_cast<int>(centreY + radius * std::sin(angle));
        const int size = static_cast<int>((3.0 + static_cast<int>(strength * 3.0)) * scale + 0.5);
        HGDIOBJ oldBrush = SelectObject(dc, brush.Get());
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        Ellipse(dc, x - size, y - size, x + size + 1, y + size + 1);
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
    }
}

LRESULT CALLBACK AnimationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        SetTimer(window, kAnimationTimer, kFrameMilliseconds, nullptr);
        return 0;
    case WM_TIMER:
        if (wParam == kAnimationTimer) {
            const LONG_PTR frame = (GetWindowLongPtrW(window, GWLP_USERDATA) + 1) % kFrameCount;
            SetWindowLongPtrW(window, GWLP_USERDATA, frame);
            InvalidateRect(window, nullptr, FALSE);
        }
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        // Drawn off screen first so the frame never flickers.
        HDC memory = CreateCompatibleDC(dc);
        GdiObject bitmap(CreateCompatibleBitmap(dc, area.right, area.bottom));
        HGDIOBJ old = SelectObject(memory, bitmap.Get());
        PaintBusyFrame(memory, area, static_cast<int>(GetWindowLongPtrW(window, GWLP_USERDATA)));
        BitBlt(dc, 0, 0, area.right, area.bottom, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        KillTimer(window, kAnimationTimer);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND AddControl(HWND parent, const wchar_t* className, const Text& text, DWORD style, int x, int y, int width,
                int height, int id) {
    HWND control = CreateWindowExW(0, className, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, width,
                                   height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont.Get()), FALSE);
    return control;
}

// The controls' rectangles at 96 DPI.
const ControlPlace kPlaces[] = {
    {kStatusLabelId, 151, 59, 358, 32}, {kRetryLabelId, 151, 104, 144, 32}, {kBusyPictureId, 34, 46, 60, 60},
    {kLowerBarId, 23, 144, 400, 5},     {kUpperBarId, 23, 24, 400, 5},
};

// Lays the window out for dpi: control rectangles and the font.
void ApplyDpi(HWND window, int dpi) {
    GdiObject font(CreateUiFont(-15, dpi, DEFAULT_CHARSET, CLEARTYPE_QUALITY));
    if (font) {
        SetChildFonts(window, static_cast<HFONT>(font.Get()));
        windowFont = std::move(font);  // the previous font goes once no control uses it
    }
    PlaceControls(window, kPlaces, sizeof kPlaces / sizeof kPlaces[0], dpi);
}

void CreateControls(HWND window) {
    AddControl(window, L"STATIC", "连接至服务器.....", SS_LEFTNOWORDWRAP | SS_CENTERIMAGE | SS_NOPREFIX, 151, 59, 358,
               32, kStatusLabelId);
    // Disabled from creation: a press before the first activation has started
    // its own check would run two checks at once.
    AddControl(window, L"STATIC", "重试", SS_CENTER | SS_CENTERIMAGE | SS_NOTIFY | WS_DISABLED | WS_BORDER, 151, 104,
               144, 32, kRetryLabelId);
    AddControl(window, kAnimationClass, "", 0, 34, 46, 60, 60, kBusyPictureId);
    AddControl(window, L"STATIC", "", 0, 23, 144, 400, 5, kLowerBarId);
    AddControl(window, L"STATIC", "", 0, 23, 24, 400, 5, kUpperBarId);
    ApplyDpi(window, WindowDpi(window));
}

// The update check thread's routine (started at the first activation and on
// every retry): joins a COM apartment, runs one check with the window's part
// wired in, and returns 0; a successful update ends the program instead.
DWORD WINAPI UpdateCheckThread(LPVOID) {
    EnsureComApartment();
    UpdateEnvironment env = WindowsUpdateEnvironment();
    env.SetStatus = SetUpdateStatus;
    env.EnableRetry = ::EnableRetry;
    env.HideWindow = HideUpdateCheckWindow;
    env.SignalUpToDate = ::SignalUpToDate;
    RunUpdateCheck(env);
    return 0;
}

void StartCheck() {
    // The result is deliberately not looked at: a thread that cannot start
    // leaves the window as it is, with the retry label disabled.
    StartThread(UpdateCheckThread);
}

void RunFirstActivation(HWND window) {
    SetWindowTextW(Control(window, kStatusLabelId), Widen("连接至更新服务....").c_str());
    PumpedWait(800);
    // The user may have closed the window during the wait: the program is
    // ending, so no check is started.
    if (!IsWindow(window)) return;
    EnsureSingleInstance(kInstanceEventName);
    EnableWindow(Control(window, kRetryLabelId), FALSE);
    StartCheck();
}

LRESULT CALLBACK UpdateWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        CreateControls(window);
        return 0;
    case WM_ACTIVATE:
        // The sequence runs from the queue, so opening the window never waits.
        if (LOWORD(wParam) != WA_INACTIVE && !firstActivationSeen) {
            firstActivationSeen = true;
            PostMessageW(window, kFirstActivationMessage, 0, 0);
        }
        break;
    case kFirstActivationMessage:
        RunFirstActivation(window);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == kRetryLabelId && HIWORD(wParam) == STN_CLICKED) {
            HWND retry = Control(window, kRetryLabelId);
            if (IsWindowEnabled(retry)) {
                EnableWindow(retry, FALSE);
                StartCheck();
            }
            return 0;
        }
        break;
    case kFeedbackMessage:
        if (wParam == kUpToDate && lParam == static_cast<LPARAM>(kUpToDate)) OpenMainWindow();
        return 0;
    case kSetStatusMessage:
        SetWindowTextW(Control(window, kStatusLabelId), reinterpret_cast<const wchar_t*>(lParam));
        return 0;
    case kEnableRetryMessage:
        EnableWindow(Control(window, kRetryLabelId), wParam != 0);
        return 0;
    case kHideMessage:
        ShowWindow(window, SW_HIDE);
        return 0;
    case WM_DPICHANGED:
        // Moved to a monitor of another density, or the setting changed.
        TakeSuggestedRect(window, lParam);
        ApplyDpi(window, HIWORD(wParam));
        return 0;
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (id == kLowerBarId || id == kUpperBarId) return reinterpret_cast<LRESULT>(barBrush.Get());
        SetTextColor(dc, id == kRetryLabelId ? kRetryColour : kTextColour);
        SetBkColor(dc, kBackgroundColour);
        return reinterpret_cast<LRESULT>(backgroundBrush.Get());
    }
    case WM_DESTROY: {
        HWND expected = window;
        updateWindow.compare_exchange_strong(expected, nullptr);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterClasses() {
    static bool registered = false;
    if (registered) return true;
    HINSTANCE module = GetModuleHandleW(nullptr);
    backgroundBrush.Reset(CreateSolidBrush(kBackgroundColour));
    barBrush.Reset(CreateSolidBrush(kBarColour));

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = UpdateWindowProc;
    windowClass.hInstance = module;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = LoadIconW(module, MAKEINTRESOURCEW(1));
    windowClass.hbrBackground = static_cast<HBRUSH>(backgroundBrush.Get());
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassW(&windowClass)) return false;

    WNDCLASSW animationClass = {};
    animationClass.lpfnWndProc = AnimationProc;
    animationClass.hInstance = module;
    animationClass.lpszClassName = kAnimationClass;
    if (!RegisterClassW(&animationClass)) return false;
    registered = true;
    return true;
}

void SendToWindow(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = updateWindow.load();
    if (window) SendMessageW(window, message, wParam, lParam);
}

}  // namespace

void OpenUpdateCheckWindow() {
    if (updateWindow.load() || !RegisterClasses()) return;
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    const int dpi = SystemDpi();
    const int width = ScaleToDpi(kWindowWidth, dpi), height = ScaleToDpi(kWindowHeight, dpi);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    firstActivationSeen = false;
    HWND window = CreateWindowExW(0, kWindowClass, Widen("检查更新").c_str(), style, x, y, width, height, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) return;
    // Created on a monitor of another density than the system's.
    if (WindowDpi(window) != dpi) SizeWindowForDpi(window, kWindowWidth, kWindowHeight, WindowDpi(window));
    updateWindow.store(window);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
}

void DestroyUpdateCheckWindow() {
    HWND window = updateWindow.load();
    if (window) DestroyWindow(window);
}

void SetUpdateStatus(const Text& text) {
    const std::wstring wide = Widen(text);
    SendToWindow(kSetStatusMessage, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

void EnableRetry(bool enabled) { SendToWindow(kEnableRetryMessage, enabled ? 1 : 0, 0); }

void HideUpdateCheckWindow() { SendToWindow(kHideMessage, 0, 0); }

void SignalUpToDate() {
    HWND window = updateWindow.load();
    if (window) PostMessageW(window, kFeedbackMessage, kUpToDate, static_cast<LPARAM>(kUpToDate));
}

void EnsureSingleInstance(const Text& eventName) {
    // Held until the process ends, or until the self-replacement lets go of
    // it just before it starts the new build.
    if (HoldInstanceEvent(eventName)) return;
    ShowError("正在运行");
    ExitProgram();
}
