#include "runtime/list_helper_win.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "util/dpi.h"
#include "util/dpi_win.h"
#include "util/encoding_win.h"

namespace {

// Posted to the owner window, wParam the control: the rows changed on
// another thread. Taken only with the helper's own control in wParam, so a
// message of the owner's own with this number passes on untouched.
constexpr UINT kShowChangesMessage = WM_APP + 0x3D1;

}  // namespace

void ListHelper::Bind(HWND ownerWindow, HWND listControl, int limit) {
    if (control != nullptr || listControl == nullptr || !IsWindow(listControl)) return;
    // The rows are never stored in the control: only an owner-data list
    // (a style fixed at its creation) asks for them.
    if (!(GetWindowLongPtrW(listControl, GWL_STYLE) & LVS_OWNERDATA)) return;
    if (!SetWindowSubclass(ownerWindow, OwnerProc, reinterpret_cast<UINT_PTR>(this), reinterpret_cast<DWORD_PTR>(this)))
        return;
    window = ownerWindow;
    control = listControl;
    controlThread = GetWindowThreadProcessId(control, nullptr);
    rows.SetNotify([](void* helper) { return static_cast<ListHelper*>(helper)->AskToShowChanges(); }, this);

    // The header settings only take effect in report view, so the view is
    // switched first.
    LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    style = (style & ~LVS_TYPEMASK) | LVS_REPORT;
    SetWindowLongPtrW(control, GWL_STYLE, style);
    SendMessageW(control, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    SendMessageW(control, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(RGB(96, 96, 96)));
    SendMessageW(control, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(RGB(192, 192, 192)));
    SendMessageW(control, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(RGB(96, 96, 96)));
    style = GetWindowLongPtrW(control, GWL_STYLE);
    SetWindowLongPtrW(control, GWL_STYLE, style | LVS_NOSORTHEADER);
    style = GetWindowLongPtrW(control, GWL_STYLE);
    SetWindowLongPtrW(control, GWL_STYLE, style | LVS_NOCOLUMNHEADER);
    // A style change alone is not applied to the frame until told so.
    SetWindowPos(control, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);

    rowLimit = limit;
}

int ListHelper::ColumnCount() const { return control == nullptr ? 0 : rows.ColumnCount(); }

void ListHelper::AddColumn(const Text& title, int width) {
    if (control == nullptr) return;
    std::wstring wideTitle = Widen(title);
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = width;
    column.pszText = wideTitle.data();
    const int columns = rows.ColumnCount();
    if (rows.RowCount() > 0) return;
    if (SendMessageW(control, LVM_INSERTCOLUMNW, static_cast<WPARAM>(columns), reinterpret_cast<LPARAM>(&column)) < 0)
        return;
    rows.SetColumnCount(columns + 1);

    RECT rect = {};
    GetWindowRect(control, &rect);
    SetWindowPos(control, nullptr, 0, 0, TotalColumnWidth(), rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int ListHelper::TotalColumnWidth() const {
    int total = 0;
    const int columns = ColumnCount();
    for (int i = 0; i < columns; ++i)
        total += static_cast<int>(SendMessageW(control, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0));
    return total + ScaleToDpi(35, WindowDpi(control));  // the margin is 35 pixels at 96 DPI
}

int ListHelper::RowCount() const { return control == nullptr ? 0 : rows.RowCount(); }

int ListHelper::AddWideRow(const std::vector<std::wstring>& texts) {
    return control == nullptr ? 0 : rows.Append(texts, rowLimit);
}

void ListHelper::SetCell(int row, int column, const Text& text) { SetWideCell(row, column, Widen(text)); }

void ListHelper::SetWideCell(int row, int column, const std::wstring& text) {
    if (control != nullptr) rows.Set(row, column, text);
}

Text ListHelper::GetCell(int row, int column) const { return Narrow(GetWideCell(row, column)); }

std::wstring ListHelper::GetWideCell(int row, int column) const {
    return control == nullptr ? std::wstring() : rows.Get(row, column);
}

int ListHelper::SelectedRow() const {
    if (control == nullptr) return 0;
    const LRESULT index = SendMessageW(control, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
    return index < 0 ? 0 : static_cast<int>(index) + 1;
}

bool ListHelper::AskToShowChanges() {
    if (GetCurrentThreadId() == controlThread) {
        ShowChanges();
        return true;
    }
    return PostMessageW(window, kShowChangesMessage, reinterpret_cast<WPARAM>(control), 0) != FALSE;
}

void ListHelper::ShowChanges() {
    const RowModel::Changes changes = rows.TakeChanges();
    if (changes.emptied) SendMessageW(control, LVM_DELETEALLITEMS, 0, 0);
    // The rows in view may have changed whether or not their number did.
    if (SendMessageW(control, LVM_GETITEMCOUNT, 0, 0) != changes.count)
        SendMessageW(control, LVM_SETITEMCOUNT, static_cast<WPARAM>(changes.count), LVSICF_NOSCROLL);
    InvalidateRect(control, nullptr, FALSE);
}

LRESULT CALLBACK ListHelper::OwnerProc(HWND owner, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR data) {
    ListHelper& helper = *reinterpret_cast<ListHelper*>(data);
    if (message == kShowChangesMessage && reinterpret_cast<HWND>(wParam) == helper.control) {
        helper.ShowChanges();
        return 0;
    }
    const NMHDR* header = message == WM_NOTIFY ? reinterpret_cast<const NMHDR*>(lParam) : nullptr;
    if (header != nullptr && header->hwndFrom == helper.control) {
        if (header->code == LVN_GETDISPINFOW) {
            // Copied into the buffer given: a request from another process
            // (LVM_GETITEMTEXT) could not read the model's own storage.
            LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(lParam)->item;
            if ((item.mask & LVIF_TEXT) && item.cchTextMax > 0)
                helper.rows.CopyCell(item.iItem, item.iSubItem, item.pszText, static_cast<size_t>(item.cchTextMax));
            return 0;
        }
        if (header->code == LVN_ODFINDITEMW) {
            const NMLVFINDITEMW& find = *reinterpret_cast<const NMLVFINDITEMW*>(lParam);
            // The list asks this for a typed letter only (a partial match,
            // wrapping); nothing else here searches the list.
            if (!(find.lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) || find.lvfi.psz == nullptr) return -1;
            return helper.rows.FindRow(find.lvfi.psz, find.iStart);
        }
    }
    if (message == WM_NCDESTROY) RemoveWindowSubclass(owner, OwnerProc, id);
    return DefSubclassProc(owner, message, wParam, lParam);
}
