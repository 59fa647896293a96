// ListHelper drives one report-view list control: rows and columns counted
// from 1, cells outside the list ignored, the control's width fitted to its
// columns, and an optional cap on the number of rows.
//
// How it works across threads: the control is an owner-data list (made with
// LVS_OWNERDATA) and holds no texts; the rows live in a RowModel, which any
// thread reads and writes under its own lock without a message to the
// control. Each single operation is therefore whole; an operation of several
// (a read and the write that follows) is not, and callers that need more
// than that coordinate themselves. The control asks for the texts it draws
// or is asked for (LVN_GETDISPINFO, also behind LVM_GETITEMTEXT from another
// process) and for the row a typed letter looks for (LVN_ODFINDITEM): Bind
// subclasses the owner window, the control's parent, to answer those
// notifications for its control. A change made on another thread posts one
// message to the owner, until the window thread has shown it: then it sets
// the control's row count and redraws the rows in view, all changes made
// meanwhile at once. A change on the window thread is shown at once.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/row_model.h"
#include "util/encoding_win.h"
#include "util/text.h"

class ListHelper {
public:
    ListHelper() = default;
    ~ListHelper() {
        if (control != nullptr) RemoveWindowSubclass(window, OwnerProc, reinterpret_cast<UINT_PTR>(this));
    }
    ListHelper(const ListHelper&) = delete;
    ListHelper& operator=(const ListHelper&) = delete;

    // Binds to the control (report view, full-row selection, silver text on
    // dark grey, no column header); window is its parent. Window thread, once
    // per helper. Does nothing when control is not an owner-data list view.
    void Bind(HWND window, HWND control, int rowLimit);

    // Appends a left-aligned column and widens the control to fit all
    // columns. Columns come before rows: once there are rows it does nothing.
    void AddColumn(const Text& title, int width);

    // The widths of all columns as the control reports them, plus 35 pixels
    // for the border and a vertical scroll bar.
    int TotalColumnWidth() const;

    // Appends a row and returns its 1-based number (0 when the helper is not
    // bound). When the list already holds more than rowLimit rows it is
    // emptied first. A text for a column the list does not have is dropped.
    int AddRow(const Text& column1, const std::optional<Text>& column2 = std::nullopt,
               const std::optional<Text>& column3 = std::nullopt, const std::optional<Text>& column4 = std::nullopt,
               const std::optional<Text>& column5 = std::nullopt, const std::optional<Text>& column6 = std::nullopt) {
        std::vector<std::wstring> texts = {Widen(column1)};
        for (const std::optional<Text>* text : {&column2, &column3, &column4, &column5, &column6})
            texts.push_back(text->has_value() ? Widen(**text) : std::wstring());
        return AddWideRow(texts);
    }

    // The same with the cells' UTF-16 texts, column 1 first, the row whole
    // (a text that code page 936 cannot write stays as it is).
    int AddWideRow(const std::vector<std::wstring>& texts);

    // Cells outside the list: SetCell does nothing, GetCell gives "".
    void SetCell(int row, int column, const Text& text);
    Text GetCell(int row, int column) const;
    // The same with the cell's UTF-16 text as the list holds it (a text
    // that code page 936 cannot write reads back narrowed from GetCell).
    void SetWideCell(int row, int column, const std::wstring& text);
    std::wstring GetWideCell(int row, int column) const;

    int SelectedRow() const;  // first selected row from the top, 0 when none
    int RowCount() const;
    int ColumnCount() const;  // the columns added through AddColumn

    HWND Control() const { return control; }
    int RowLimit() const { return rowLimit; }

private:
    static LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                      DWORD_PTR helper);
    bool AskToShowChanges();
    void ShowChanges();

    HWND window = nullptr;
    HWND control = nullptr;
    DWORD controlThread = 0;
    int rowLimit = 0;
    RowModel rows;
};
