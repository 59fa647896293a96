// A small window that holds one of each kind of control the driver handles
// (push button, notifying label, disabled button, report list with a popup
// menu, message boxes), so the driver's own scenario can prove every command
// against known behaviour. Each action writes what happened into the label.
#include <windows.h>
#include <commctrl.h>

#include <string>

namespace {

// Menu IDs 101 and 102 arrive through WM_COMMAND just like the control IDs, so every value here
// must stay distinct or one case would swallow another's command.
enum { kButtonId = 10, kLabelId = 11, kDisabledId = 12, kAskId = 13, kListId = 20, kMenuFirst = 101, kMenuSecond = 102 };

// Both handles are set by CreateControls during WM_CREATE. Note and AddRow read them, so they only
// work after the window has been created.
HWND label = nullptr;
HWND list = nullptr;

void Note(const std::wstring& text) { SetWindowTextW(label, text.c_str()); }

// Inserting the item fills column 0. Columns 1 and 2 need LVM_SETITEMTEXTW with iSubItem set, and
// the row index goes in wParam. The same struct is reused, and only iSubItem and pszText change
// between calls.
void AddRow(int row, const wchar_t* a, const wchar_t* b, const wchar_t* c) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = const_cast<LPWSTR>(a);
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    item.iSubItem = 1;
    item.pszText = const_cast<LPWSTR>(b);
    SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    item.iSubItem = 2;
    item.pszText = const_cast<LPWSTR>(c);
    SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

void CreateControls(HWND window) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    // For a child window the HMENU argument carries the control ID, which WM_COMMAND later reports
    // in LOWORD(wParam).
    auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
        return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, window,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module, nullptr);
    };
    child(L"BUTTON", L"\u6309\u94AE", BS_PUSHBUTTON, 10, 10, 90, 28, kButtonId);          // 按钮
    // Without SS_NOTIFY a static control sends no STN_CLICKED, and the kLabelId case would never
    // fire.
    label = child(L"STATIC", L"\u5F85\u547D", SS_NOTIFY, 110, 10, 200, 28, kLabelId);     // 待命
    // A disabled window gets no mouse input, so the label only reads "disabled clicked" if a
    // command with this ID reaches the window by another route.
    child(L"BUTTON", L"\u7981\u7528", BS_PUSHBUTTON | WS_DISABLED, 10, 45, 90, 28, kDisabledId);  // 禁用
    child(L"BUTTON", L"\u8BE2\u95EE", BS_PUSHBUTTON, 110, 45, 90, 28, kAskId);             // 询问
    list = child(WC_LISTVIEWW, L"", LVS_REPORT | LVS_SHOWSELALWAYS | LVS_NOCOLUMNHEADER | WS_BORDER, 10, 80, 300, 160,
                 kListId);
    // Full-row select lets a click on any column select the row, which the menu handler's
    // selection lookup relies on.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    // The headers are hidden by LVS_NOCOLUMNHEADER, but the columns still carry these titles.
    const wchar_t* titles[3] = {L"friendlyName", L"exeName", L"state"};
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = 90;
        column.pszText = const_cast<LPWSTR>(titles[i]);
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    AddRow(0, L"\u4EA7\u54C1\u7532", L"a.exe", L"\u672A\u5B89\u88C5");  // 产品甲 a.exe 未安装
    AddRow(1, L"\u4EA7\u54C1\u4E59", L"b.exe", L"\u5DF2\u5B89\u88C5");  // 产品乙 b.exe 已安装
}

void ShowMenu(HWND window) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kMenuFirst, L"\u4E0B\u8F7D");        // 下载
    AppendMenuW(menu, MF_STRING, kMenuSecond, L"\u6E05\u7406\u7F13\u5B58");  // 清理缓存
    POINT at;
    GetCursorPos(&at);
    // TrackPopupMenu blocks until the menu is dismissed, and without TPM_RETURNCMD the chosen item
    // is sent to the window as WM_COMMAND. The popup opens 3 pixels down and right of the cursor.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x + 3, at.y + 3, 0, window, nullptr);
    DestroyMenu(menu);
}

LRESULT CALLBACK FixtureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        CreateControls(window);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kButtonId:
            // With a null owner, MB_TASKMODAL disables this thread's top-level windows. The Note
            // call runs only after the box closes, so the label text marks its dismissal.
            MessageBoxW(nullptr, L"\u4F60\u597D", L"\u63D0\u793A", MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
            Note(L"info answered");
            return 0;
        case kLabelId:
            if (HIWORD(wParam) == STN_CLICKED) Note(L"label clicked");
            return 0;
        case kDisabledId:
            Note(L"disabled clicked");
            return 0;
        case kAskId: {
            const int answer = MessageBoxW(nullptr, L"\u7EE7\u7EED\u5417?", L"\u8BE2\u95EE",
                                           MB_OKCANCEL | MB_ICONQUESTION | MB_TASKMODAL);
            Note(answer == IDOK ? L"ask ok" : L"ask cancel");
            return 0;
        }
        case kMenuFirst:
        case kMenuSecond: {
            // Searching from -1 returns the first selected row, or -1 when nothing is selected.
            // The label shows rows 1-based: choosing the second item on the second row gives "menu
            // 102 row 2", and with no selection it shows "row 0".
            const int row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
            Note(L"menu " + std::to_wstring(LOWORD(wParam)) + L" row " + std::to_wstring(row + 1));
            return 0;
        }
        }
        // Commands not matched above fall through to DefWindowProcW.
        break;
    case WM_NOTIFY: {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == kListId && header->code == NM_RCLICK) {
            ShowMenu(window);
            return 0;
        }
        break;
    }
    case WM_DESTROY:
        // The 7 travels as the WM_QUIT wParam and becomes the exit code of wWinMain.
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE module, HINSTANCE, PWSTR, int) {
    // The list view class must be registered here, because CreateWindowExW sends WM_CREATE, which
    // builds the WC_LISTVIEWW child.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = FixtureProc;
    windowClass.hInstance = module;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"DriverFixture";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"\u9A71\u52A8\u6D4B\u8BD5",  // 驱动测试
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 100, 100, 340, 300,
                                  nullptr, nullptr, module, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    MSG msg;
    // GetMessageW returns 0 on WM_QUIT and -1 on error, and the loop stops on either.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);  // 7 when closed
}
