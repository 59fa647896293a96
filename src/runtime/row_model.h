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
#include <functional>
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

    // notify is called on the first change after each TakeChanges (and after
    // a notify that failed: one that returns false is called again at the
    // next change). Set before any other thread uses the model.
    void SetNotify(std::function<bool()> notify);

    // Columns are counted from 1; a text for a column past columns is
    // dropped, and a cell there reads "".
    void SetColumnCount(int columns);
    int ColumnCount() const;

    // Appends a row of texts (column 1 first, later columns empty until
    // written) and returns its 1-based number. When the model already holds
    // more than rowLimit rows it is emptied first.
    int Append(const std::vector<std::wstring>& texts, int rowLimit);

    // Rows and columns from 1. A cell outside the rows or columns reads "",
    // and writing it does nothing (false).
    bool Set(int row, int column, const std::wstring& text);
    std::wstring Get(int row, int column) const;
    int RowCount() const;

    // The control's request for a cell's text, counted from 0 as the control
    // counts items and sub-items: copies the text into buffer, cut to
    // capacity - 1 units and always ended with a NUL, and returns the units
    // copied before the NUL. A cell outside gives "". Copies nothing when
    // capacity is 0.
    size_t CopyCell(int item, int subItem, wchar_t* buffer, size_t capacity) const;

    // The first 0-based row from start on (down to the last row, then, when
    // wrap, from the top up to start; a start outside the rows is the top)
    // whose first column starts with text (partial) or equals it, ASCII
    // letters in either case: the search a typed letter starts. -1 when none
    // does or text is empty.
    int FindRow(const std::wstring& text, int start, bool partial, bool wrap) const;

    // The changes since the last call; the next change notifies again.
    Changes TakeChanges();

private:
    void Changed(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex;
    std::vector<std::vector<std::wstring>> rows;
    int columns = 0;
    bool pending = false;  // changed since the last TakeChanges, and notified
    bool emptied = false;
    std::function<bool()> notify;
};
