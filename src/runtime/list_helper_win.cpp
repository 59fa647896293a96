#include "runtime/list_helper_win.h"

#include <commctrl.h>

#include <string>

#include "util/dpi.h"
#include "util/dpi_win.h"
#include "util/encoding_win.h"

void ListHelper::Bind(HWND ownerWindow, HWND listControl, int limit) {
    if (listControl == nullptr || !IsWindow(listControl)) return;
    window = ownerWindow;
    control = listControl;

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

int ListHelper::ColumnCount() const {
    if (control == nullptr) return 0;
    const HWND header = reinterpret_cast<HWND>(SendMessageW(control, LVM_GETHEADER, 0, 0));
    if (header != nullptr) {
        const LRESULT count = SendMessageW(header, HDM_GETITEMCOUNT, 0, 0);
        return count < 0 ? 0 : static_cast<int>(count);
    }
    // Without a header control the columns are counted by asking for each.
    int count = 0;
    for (;;) {
        LVCOLUMNW column = {};
        column.mask = LVCF_WIDTH;
        if (!SendMessageW(control, LVM_GETCOLUMNW, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&column)))
            return count;
        ++count;
    }
}

void ListHelper::AddColumn(const Text& title, int width) {
    if (control == nullptr) return;
    std::wstring wideTitle = Widen(title);
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = width;
    column.pszText = wideTitle.data();
    SendMessageW(control, LVM_INSERTCOLUMNW, static_cast<WPARAM>(ColumnCount()), reinterpret_cast<LPARAM>(&column));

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

int ListHelper::RowCount() const {
    if (control == nullptr) return 0;
    return static_cast<int>(SendMessageW(control, LVM_GETITEMCOUNT, 0, 0));
}

int ListHelper::AddRow(const Text& column1, const std::optional<Text>& column2, const std::optional<Text>& column3,
                       const std::optional<Text>& column4, const std::optional<Text>& column5,
                       const std::optional<Text>& column6) {
    if (control == nullptr) return 0;
    if (RowCount() > rowLimit) {
        ShowWindow(control, SW_HIDE);
        SendMessageW(control, LVM_DELETEALLITEMS, 0, 0);
        ShowWindow(control, SW_SHOW);
    }
    std::wstring first = Widen(column1);
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = RowCount();
    item.pszText = first.data();
    const LRESULT index = SendMessageW(control, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    if (index < 0) return 0;
    const int row = static_cast<int>(index) + 1;

    const std::optional<Text>* rest[] = {&column2, &column3, &column4, &column5, &column6};
    for (int i = 0; i < 5; ++i) {
        if (!rest[i]->has_value()) continue;
        std::wstring text = Widen(**rest[i]);
        LVITEMW cell = {};
        cell.iSubItem = i + 1;
        cell.pszText = text.data();
        SendMessageW(control, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&cell));
    }
    return row;
}

bool ListHelper::InRange(int row, int column) const {
    return control != nullptr && row >= 1 && column >= 1 && row <= RowCount() && column <= ColumnCount();
}

void ListHelper::SetCell(int row, int column, const Text& text) { SetWideCell(row, column, Widen(text)); }

void ListHelper::SetWideCell(int row, int column, const std::wstring& text) {
    if (!InRange(row, column)) return;
    std::wstring wide = text;
    LVITEMW cell = {};
    cell.iSubItem = column - 1;
    cell.pszText = wide.data();
    SendMessageW(control, LVM_SETITEMTEXTW, static_cast<WPARAM>(row - 1), reinterpret_cast<LPARAM>(&cell));
}

Text ListHelper::GetCell(int row, int column) const { return Narrow(GetWideCell(row, column)); }

std::wstring ListHelper::GetWideCell(int row, int column) const {
    if (!InRange(row, column)) return std::wstring();
    // The control copies at most the buffer's size and reports how much it
    // copied; a full buffer may mean a cut text, so it grows and asks again.
    std::wstring buffer(128, L'\0');
    for (;;) {
        LVITEMW cell = {};
        cell.iSubItem = column - 1;
        cell.pszText = buffer.data();
        cell.cchTextMax = static_cast<int>(buffer.size());
        const LRESULT copied =
            SendMessageW(control, LVM_GETITEMTEXTW, static_cast<WPARAM>(row - 1), reinterpret_cast<LPARAM>(&cell));
        if (copied <= 0) return std::wstring();
        if (cell.pszText != buffer.data() && cell.pszText != nullptr)  // the control's own storage
            return std::wstring(cell.pszText, static_cast<size_t>(copied));
        if (static_cast<size_t>(copied) + 1 < buffer.size() || buffer.size() >= (1u << 20)) {
            buffer.resize(static_cast<size_t>(copied));
            return buffer;
        }
        buffer.assign(buffer.size() * 2, L'\0');
    }
}

int ListHelper::SelectedRow() const {
    if (control == nullptr) return 0;
    const LRESULT index = SendMessageW(control, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
    return index < 0 ? 0 : static_cast<int>(index) + 1;
}
