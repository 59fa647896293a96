// ListHelper drives one report-view list control: rows and columns counted
// from 1, cells outside the list ignored, the control's width fitted to its
// columns, and an optional cap on the number of rows.
//
// How it works across threads: every operation reaches the control only
// through SendMessage. Called from a thread other than the control's own,
// SendMessage hands the message to the window thread and waits until that
// thread has carried it out, so the pointers in LVM_* messages (item structs,
// text buffers) stay valid: they live on the caller's stack in the same
// process. Each single message is therefore whole; an operation of several
// messages (a range check and the write that follows) is not, and callers
// that need more than that coordinate themselves.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "util/text.h"

class ListHelper {
public:
    ListHelper() = default;
    ListHelper(const ListHelper&) = delete;
    ListHelper& operator=(const ListHelper&) = delete;

    // Binds to the control (report view, full-row selection, silver text on
    // dark grey, no column header). Does nothing when control is not a window.
    void Bind(HWND window, HWND control, int rowLimit);

    // Appends a left-aligned column and widens the control to fit all columns.
    void AddColumn(const Text& title, int width);

    // The widths of all columns as the control reports them, plus 35 pixels
    // for the border and a vertical scroll bar.
    int TotalColumnWidth() const;

    // Appends a row and returns its 1-based number (0 when the control refuses
    // it). When the list already holds more than rowLimit rows it is emptied
    // first. A text for a column the list does not have is dropped.
    int AddRow(const Text& column1, const std::optional<Text>& column2 = std::nullopt,
               const std::optional<Text>& column3 = std::nullopt, const std::optional<Text>& column4 = std::nullopt,
               const std::optional<Text>& column5 = std::nullopt, const std::optional<Text>& column6 = std::nullopt);

    // Cells outside the list: SetCell does nothing, GetCell gives "".
    void SetCell(int row, int column, const Text& text);
    Text GetCell(int row, int column) const;
    // The same with the cell's UTF-16 text as the control holds it (a text
    // that code page 936 cannot write reads back narrowed from GetCell).
    void SetWideCell(int row, int column, const std::wstring& text);
    std::wstring GetWideCell(int row, int column) const;

    int SelectedRow() const;  // first selected row from the top, 0 when none
    int RowCount() const;
    int ColumnCount() const;

    HWND Control() const { return control; }
    int RowLimit() const { return rowLimit; }

private:
    bool InRange(int row, int column) const;

    HWND window = nullptr;
    HWND control = nullptr;
    int rowLimit = 0;
};
