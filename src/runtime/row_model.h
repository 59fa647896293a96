// The rows of a report-view list, kept apart from the control that shows
// them: every cell's text, the row cap, the search a typed letter starts, and
// the changes the window has yet to show. Free of Win32, so any thread may
// read and write it.
//
// How it works: every operation takes the model's lock for itself alone, so
// each single read or write is whole whatever thread makes it (an operation
// of several steps, a read and the write that follows, is not; callers that
// need more coordinate themselves, as with the control before). The control
// holds no texts: it asks the model for the cells it draws or is asked for.
// A change marks the model "changed"; the first change since the window last
// took the changes (TakeChanges) calls the notify function, outside the lock,
// which asks the window's thread to show them. Further changes before that
// call no one, so a fill of thousands of rows costs the window a handful of
// updates, each showing the rows as they stand when it runs.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class RowModel {
public:
    // What the window has yet to show: the number of rows now, and whether
    // the rows were emptied (by the cap) since it last looked.
    struct Changes {
        int count = 0;
        bool emptied = false;
    };

    // notify(context) is called on the first change after each TakeChanges
    // (and after a notify that failed: one that returns false is called
    // again at the next change). Set before any other thread uses the model.
    void SetNotify(bool (*notify)(void* context), void* context) noexcept;

    // Columns are counted from 1; a text for a column past columns is
    // dropped, and a cell there reads "". The columns are set before the
    // first row: once there are rows they stay as they are.
    void SetColumnCount(int columns) noexcept;
    int ColumnCount() const noexcept;

    // Appends a row of texts (column 1 first, later columns empty until
    // written) and returns its 1-based number. When the model already holds
    // more than rowLimit rows it is emptied first.
    int Append(const std::vector<std::wstring>& texts, int rowLimit) noexcept;

    // Rows and columns from 1. A cell outside the rows or columns reads "",
    // and writing it does nothing (false).
    bool Set(int row, int column, const std::wstring& text) noexcept;
    std::wstring Get(int row, int column) const noexcept;
    int RowCount() const noexcept;

    // The control's request for a cell's text, counted from 0 as the control
    // counts items and sub-items: copies the text into buffer, cut to
    // capacity - 1 units and always ended with a NUL, and returns the units
    // copied before the NUL. A cell outside gives "". Copies nothing when
    // capacity is 0.
    size_t CopyCell(int item, int subItem, wchar_t* buffer, size_t capacity) const noexcept;

    // The search a typed letter starts: the first 0-based row from start on
    // (down to the last row, then from the top up to start; a start outside
    // the rows is the top) whose first column starts with text, ASCII
    // letters in either case. -1 when none does or text is empty.
    int FindRow(const std::wstring& text, int start) const noexcept;

    // The changes since the last call; the next change notifies again.
    Changes TakeChanges() noexcept;

private:
    // Marks a change (under the lock); true when it is the first since the
    // window last looked, and Notify is to be called once the lock is gone.
    bool MarkChanged() noexcept;
    void Notify() noexcept;

    mutable std::mutex mutex;
    // The cells row by row, columns of them a row: a fill of thousands of
    // rows makes one array grow, not an array per row.
    std::vector<std::wstring> cells;
    int columns = 0;
    bool pending = false;  // changed since the last TakeChanges, and notified
    bool emptied = false;
    bool (*notify)(void* context) = nullptr;
    void* notifyContext = nullptr;
};
