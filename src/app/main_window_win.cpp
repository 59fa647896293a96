#include "app/main_window_win.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <limits>

#include "app/layout_win.h"
#include "app/update_window_win.h"
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_fetch_win.h"
#include "catalogue/download_bytes.h"
#include "catalogue/product_commands_win.h"
#include "catalogue/product_rows_win.h"
#include "catalogue/shown_catalogue_win.h"
#include "http/proxy_choice.h"
#include "runtime/list_helper_win.h"
#include "runtime/runtime_win.h"
#include "tools/folders_win.h"
#include "tools/loopback_win.h"
#include "tools/webview2_win.h"
#include "util/dpi.h"
#include "util/dpi_win.h"
#include "util/encoding_win.h"
#include "util/handle_win.h"

namespace {

constexpr wchar_t kWindowClass[] = L"DAdudeMainWindow";
constexpr int kWindowWidth = 399;
constexpr int kWindowHeight = 464;
constexpr COLORREF kBackground = RGB(40, 40, 40);

// The product list keeps every catalogue product: the list helper's row cap
// would empty the list once it holds more rows than the cap, leaving only the
// tail of a long catalogue, so the product list is bound with a cap that
// cannot be reached.
constexpr int kProductRowLimit = std::numeric_limits<int>::max();

enum ControlId : int {
    kProductListId = 1000,
    kRepairEdgeId,
    kVisitSiteId,
    kOpenInstallDirId,
    kSoundSettingsId,
    kRepairLoopbackId,
    kOpenDataDirId,
    kFeedbackStripId,  // 标签_反馈: the product downloads' progress
};

enum MenuCommand : UINT {
    kDownloadCommand = 2001,
    kClearCacheCommand,
    kUpdateAllCommand,
};

constexpr UINT kFirstActivationMessage = WM_APP + 0x200;
// Sent by the fetch thread; lParam: const ArrivedCatalogue*.
constexpr UINT kCatalogueMessage = WM_APP + 0x201;
constexpr UINT_PTR kProgressTimer = 1;
constexpr UINT kProgressMilliseconds = 200;
constexpr int kProgressRange = 1000;

struct ButtonLayout {
    int id;
    const char* caption;
    int x, y, width, height;
};

const ButtonLayout kButtons[] = {
    {kRepairEdgeId, "修复Edge", 12, 295, 96, 32},
    {kVisitSiteId, "访问官网", 120, 295, 96, 32},
    {kOpenInstallDirId, "打开安装目录", 224, 296, 116, 32},
    {kSoundSettingsId, "查看内录", 11, 335, 96, 32},
    {kRepairLoopbackId, "修复内录", 120, 335, 96, 32},
    {kOpenDataDirId, "打开数据目录", 224, 336, 116, 32},
};

GdiObject backgroundBrush;
GdiObject uiFont;
int uiFontDpi = 0;  // the DPI uiFont was made for
bool activatedOnce = false;
HWND focusedControl = nullptr;  // kept while the window is inactive
bool catalogueArrived = false;  // the fetch thread has answered
bool catalogueShown = false;    // the rows' thread started, or the program is ending
bool catalogueProxyAsked = false;  // no catalogue because a proxy asked for credentials
// The product list, made and bound at the window's creation, and the catalogue
// once it arrived (window thread; each catalogue thread gets a copy). The
// list is never destroyed: the catalogue's threads may use it until the
// process ends.
ShownCatalogue shownCatalogue;

// The list's rectangle at 96 DPI (its width then follows its columns) and its
// columns' widths.
constexpr ControlPlace kListPlace = {kProductListId, 4, 4, 380, 262};
// The caption-less strip between the list and the buttons, a thin bar of the
// product downloads' progress.
constexpr ControlPlace kFeedbackPlace = {kFeedbackStripId, 2, 273, 385, 7};
struct ColumnLayout {
    const char* title;
    int width;
};
const ColumnLayout kColumns[] = {{"friendlyName", 180}, {"exeName", 80}, {"state", 80}};

HFONT UiFont() {
    if (!uiFont) {
        // A Chinese face; the GB2312 charset makes the font mapper pick one
        // that has the glyphs where that face is missing.
        uiFontDpi = SystemDpi();
        uiFont.Reset(CreateUiFont(-12, uiFontDpi, GB2312_CHARSET, DEFAULT_QUALITY));
    }
    return static_cast<HFONT>(uiFont.Get());
}

HWND CreateChild(HWND parent, const wchar_t* windowClass, const Text& caption, DWORD style, int x, int y, int width,
                 int height, int id) {
    HWND child = CreateWindowExW(0, windowClass, Widen(caption).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, width,
                                 height, parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
    if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(UiFont()), FALSE);
    return child;
}

// Lays the window out for dpi: the buttons, the list with its columns (its
// width is theirs plus a margin, scaled alike) and the font.
void ApplyDpi(HWND window, int dpi) {
    // The controls were made with the font for the system's DPI, which is
    // the window's too unless it opened on another monitor.
    if (!uiFont || dpi != uiFontDpi) {
        GdiObject font(CreateUiFont(-12, dpi, GB2312_CHARSET, DEFAULT_QUALITY));
        if (font) {
            SetChildFonts(window, static_cast<HFONT>(font.Get()));
            uiFont = std::move(font);  // the previous font goes once no control uses it
            uiFontDpi = dpi;
        }
    }
    for (const ButtonLayout& b : kButtons) {
        const ControlPlace place = {b.id, b.x, b.y, b.width, b.height};
        PlaceControls(window, &place, 1, dpi);
    }
    PlaceControls(window, &kListPlace, 1, dpi);
    PlaceControls(window, &kFeedbackPlace, 1, dpi);
    HWND list = GetDlgItem(window, kProductListId);
    for (size_t i = 0; i < sizeof kColumns / sizeof kColumns[0]; ++i) {
        SendMessageW(list, LVM_SETCOLUMNWIDTH, i, ScaleToDpi(kColumns[i].width, dpi));
    }
    if (shownCatalogue.list) {
        SetWindowPos(list, nullptr, 0, 0, shownCatalogue.list->TotalColumnWidth(),
                     ScaleToDpi(kListPlace.height, dpi), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// The strip under the list: bytes received over bytes expected, summed over
// the product downloads that run now; empty when none runs.
void ShowDownloadProgress(HWND window) {
    const DownloadBytes bytes = RunningDownloadBytes();
    const uint64_t part =
        bytes.expected == 0 ? 0 : std::min<uint64_t>(bytes.received, bytes.expected) * kProgressRange / bytes.expected;
    HWND strip = GetDlgItem(window, kFeedbackStripId);
    if (static_cast<uint64_t>(SendMessageW(strip, PBM_GETPOS, 0, 0)) != part) {
        SendMessageW(strip, PBM_SETPOS, static_cast<WPARAM>(part), 0);
    }
    // Shown only while bytes are expected: an empty bar on the dark window
    // would be a bright stripe with nothing to say.
    const bool shown = bytes.expected > 0;
    if ((IsWindowVisible(strip) != FALSE) != shown) ShowWindow(strip, shown ? SW_SHOWNA : SW_HIDE);
}

// The creation sequence: the update window goes, the product list gets its
// columns, and the catalogue fetch starts.
void CreateMainWindowContent(HWND window) {
    DestroyUpdateCheckWindow();

    // An owner-data list: the rows live in the list helper, which any thread
    // writes without a message to the control, and the control draws only
    // the rows in view (a catalogue may hold thousands).
    HWND list = CreateChild(window, WC_LISTVIEWW, "",
                            WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_OWNERDATA, kListPlace.x,
                            kListPlace.y, kListPlace.width, kListPlace.height, kProductListId);
    for (const ButtonLayout& b : kButtons)
        CreateChild(window, L"BUTTON", b.caption, WS_TABSTOP | BS_PUSHBUTTON, b.x, b.y, b.width, b.height, b.id);
    HWND strip = CreateChild(window, PROGRESS_CLASSW, "", PBS_SMOOTH, kFeedbackPlace.x, kFeedbackPlace.y,
                             kFeedbackPlace.width, kFeedbackPlace.height, kFeedbackStripId);
    SendMessageW(strip, PBM_SETRANGE32, 0, kProgressRange);
    // The window's own colours where no visual style draws the bar.
    SendMessageW(strip, PBM_SETBKCOLOR, 0, static_cast<LPARAM>(kBackground));
    SendMessageW(strip, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(RGB(70, 130, 180)));
    ShowWindow(strip, SW_HIDE);
    SetTimer(window, kProgressTimer, kProgressMilliseconds, nullptr);

    if (!shownCatalogue.list) shownCatalogue.list = new ListHelper();
    shownCatalogue.list->Bind(window, list, kProductRowLimit);
    for (const ColumnLayout& column : kColumns) shownCatalogue.list->AddColumn(column.title, column.width);
    ApplyDpi(window, WindowDpi(window));

    if (!StartCatalogueFetch(window, kCatalogueMessage)) {
        // No thread to fetch with: the same answer as no catalogue.
        catalogueArrived = true;
    }
}

// Runs once the window was activated and the catalogue has arrived, in
// whichever order the two came, and only once.
void FirstActivation() {
    if (!activatedOnce || !catalogueArrived || catalogueShown) return;
    catalogueShown = true;
    if (!shownCatalogue.catalogue || shownCatalogue.catalogue->text.empty()) {
        ShowError(catalogueProxyAsked ? kProxyAuthenticationText : "网络错误,稍后再试!");
        ExitProgram();
    }
    StartProductRows(shownCatalogue);
}

// The popup menu "操作" 3 pixels right of and below at (screen
// coordinates), tracked with the right button and destroyed after the choice.
void ShowProductMenu(HWND window, POINT at) {
    MenuHandle bar(CreateMenu());
    HMENU popup = CreatePopupMenu();
    if (!bar || !popup) {
        if (popup) DestroyMenu(popup);
        return;
    }
    AppendMenuW(popup, MF_STRING, kDownloadCommand, Widen("下载").c_str());
    AppendMenuW(popup, MF_STRING, kClearCacheCommand, Widen("清理缓存").c_str());
    AppendMenuW(popup, MF_STRING | (MayUpdateStaleProducts(shownCatalogue) ? 0 : MF_GRAYED), kUpdateAllCommand,
                Widen("全部更新").c_str());
    AppendMenuW(bar.Get(), MF_POPUP, reinterpret_cast<UINT_PTR>(popup), Widen("操作").c_str());  // owned by bar now

    SetForegroundWindow(window);  // lets a click elsewhere close the menu
    const UINT command = TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD,
                                        at.x + ScaleToDpi(3, WindowDpi(window)),
                                        at.y + ScaleToDpi(3, WindowDpi(window)), 0, window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
    if (command == kDownloadCommand) DownloadSelectedProduct(shownCatalogue);
    if (command == kClearCacheCommand) {
        ListHelper& list = *shownCatalogue.list;
        ClearProductCache(list.GetCell(list.SelectedRow(), kColumnExeName));
    }
    if (command == kUpdateAllCommand) UpdateStaleProducts(shownCatalogue);
}

// Where the menu opens when asked for with the keyboard (the context-menu
// key, Shift+F10): at the lower left of the selected row, or of the list's
// top edge when no row is selected.
POINT KeyboardMenuPoint(HWND list) {
    POINT at = {0, 0};
    const int row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    RECT rect = {};
    rect.left = LVIR_BOUNDS;
    if (row >= 0 && SendMessageW(list, LVM_ENSUREVISIBLE, row, FALSE) &&
        SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rect))) {
        at = {rect.left, rect.bottom};
    }
    ClientToScreen(list, &at);
    return at;
}

void OnButton(int id, HWND button) {
    switch (id) {
    case kRepairEdgeId: RepairWebView2(button); break;
    case kVisitSiteId: VisitVendorSite(); break;
    case kOpenInstallDirId: OpenInstallDir(kProductInstallDir); break;
    case kSoundSettingsId: ShowSoundSettings(button); break;
    case kRepairLoopbackId: RepairLoopbackInputs(); break;
    case kOpenDataDirId: OpenDataDir(); break;
    default: break;
    }
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        CreateMainWindowContent(window);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (IsChild(window, focus)) focusedControl = focus;
        }
        if (LOWORD(wParam) != WA_INACTIVE && !activatedOnce) {
            activatedOnce = true;
            // Handled from the queue so that a message box does not open
            // inside the activation itself.
            PostMessageW(window, kFirstActivationMessage, 0, 0);
        }
        break;
    case kFirstActivationMessage:
        FirstActivation();
        return 0;
    case kCatalogueMessage: {
        const ArrivedCatalogue* arrived = reinterpret_cast<const ArrivedCatalogue*>(lParam);
        shownCatalogue.catalogue = arrived->catalogue;
        catalogueProxyAsked = arrived->proxyAsked;
        catalogueArrived = true;
        // From the queue, as the activation's step: a message box must not
        // open inside this sent message, which the fetch thread waits on.
        PostMessageW(window, kFirstActivationMessage, 0, 0);
        return 0;
    }
    case WM_NOTIFY: {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == kProductListId && header->code == NM_RCLICK) {
            POINT pointer = {};
            GetCursorPos(&pointer);
            ShowProductMenu(window, pointer);
            return 0;
        }
        break;
    }
    case WM_CONTEXTMENU:
        // From the keyboard only (the position is -1, -1); a right click has
        // already opened the menu through the list's notification.
        if (lParam == -1 && reinterpret_cast<HWND>(wParam) == GetDlgItem(window, kProductListId)) {
            ShowProductMenu(window, KeyboardMenuPoint(reinterpret_cast<HWND>(wParam)));
            return 0;
        }
        break;
    case WM_SETFOCUS:
        // As a dialog does: the keyboard goes to the control that had it, or
        // to the product list, the first stop of the Tab order.
        SetFocus(IsChild(window, focusedControl) ? focusedControl : GetDlgItem(window, kProductListId));
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
            OnButton(LOWORD(wParam), reinterpret_cast<HWND>(lParam));
            return 0;
        }
        break;
    case WM_TIMER:
        if (wParam == kProgressTimer) ShowDownloadProgress(window);
        return 0;
    case WM_DPICHANGED:
        // Moved to a monitor of another density, or the setting changed.
        TakeSuggestedRect(window, lParam);
        ApplyDpi(window, HIWORD(wParam));
        return 0;
    case WM_CLOSE:
        ExitProgram();
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void OpenMainWindow() {
    static bool registered = false;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!registered) {
        INITCOMMONCONTROLSEX init = {sizeof(init), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&init);
        backgroundBrush.Reset(CreateSolidBrush(kBackground));
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = MainWindowProc;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));  // the program's own, as the update window's
        windowClass.hbrBackground = static_cast<HBRUSH>(backgroundBrush.Get());
        windowClass.lpszClassName = kWindowClass;
        registered = RegisterClassExW(&windowClass) != 0;
    }
    const int dpi = SystemDpi();
    const int width = ScaleToDpi(kWindowWidth, dpi), height = ScaleToDpi(kWindowHeight, dpi);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    // A control parent: the message loop gives it a dialog's Tab order.
    HWND window = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, L"DAdude",
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                  x, y, width, height, nullptr, nullptr, instance, nullptr);
    if (!window) {
        // The update window is gone or hidden by now: without this the
        // process would live on with no window, holding the instance event.
        ShowError("无法打开主窗口");
        ExitProgram();
    }
    if (WindowDpi(window) != dpi) SizeWindowForDpi(window, kWindowWidth, kWindowHeight, WindowDpi(window));
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    SetForegroundWindow(window);
}
