/*
 * Keeps every cell in one flat vector, row by row, `columns` entries a row, and guards it with one
 * mutex that each public method takes for itself alone. A write that changes something marks the
 * model pending under the lock; only the first such mark since the last TakeChanges calls the
 * notify function, once the lock is released. TakeChanges gives the row count and clears the
 * marks, so the next change notifies again.
 */
#include "runtime/row_model.h"

#include <utility>

namespace {

// Lowers only 'A' to 'Z', so the typed-letter search ignores ASCII case while every other unit,
// CJK included, must match exactly.
wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

}  // namespace

void RowModel::SetNotify(bool (*function)(void* context), void* context) noexcept {
    std::lock_guard<std::mutex> lock(mutex);
    notify = function;
    notifyContext = context;
}

void RowModel::SetColumnCount(int count) noexcept {
    std::lock_guard<std::mutex> lock(mutex);
    if (cells.empty() && count >= 0) columns = count;
}

int RowModel::ColumnCount() const noexcept {
    std::lock_guard<std::mutex> lock(mutex);
    return columns;
}

bool RowModel::MarkChanged() noexcept {
    const bool first = !pending;
    pending = true;
    return first;
}

void RowModel::Notify() noexcept {
    // Outside the lock: on the window's own thread the change is shown at
    // once, and that takes the changes.
    if (notify != nullptr && !notify(notifyContext)) {
        // A notify that returns false clears pending, so the next change calls it again instead of
        // waiting for a TakeChanges that will not come.
        std::lock_guard<std::mutex> lock(mutex);
        pending = false;
    }
}

int RowModel::Append(const std::vector<std::wstring>& texts, int rowLimit) noexcept {
    int number = 0;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (columns == 0) return 0;  // a row of no cells is no row
        // With rowLimit 100, a model of 101 rows is cleared and the new row becomes row 1, while
        // one of exactly 100 grows to 101; emptied tells the window the old rows went.
        if (static_cast<long long>(cells.size() / columns) > rowLimit) {
            cells.clear();
            emptied = true;
        }
        // Missing texts become empty cells and texts past the columns are dropped, so every row
        // keeps exactly `columns` cells.
        for (size_t i = 0; i < static_cast<size_t>(columns); ++i)
            cells.push_back(i < texts.size() ? texts[i] : std::wstring());
        number = static_cast<int>(cells.size() / columns);
        first = MarkChanged();
    }
    if (first) Notify();
    return number;
}

bool RowModel::Set(int row, int column, const std::wstring& text) noexcept {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // `column > columns` is tested before the division, so with no columns any column of 1 or
        // more is rejected and nothing divides by zero.
        if (row < 1 || column < 1 || column > columns || row > static_cast<int>(cells.size() / columns)) return false;
        std::wstring& cell = cells[static_cast<size_t>(row - 1) * columns + (column - 1)];
        // An unchanged text marks nothing, so rewriting the same value costs the window no update.
        if (cell == text) return true;
        cell = text;
        first = MarkChanged();
    }
    if (first) Notify();
    return true;
}

std::wstring RowModel::Get(int row, int column) const noexcept {
    std::lock_guard<std::mutex> lock(mutex);
    if (row < 1 || column < 1 || column > columns || row > static_cast<int>(cells.size() / columns))
        return std::wstring();
    return cells[static_cast<size_t>(row - 1) * columns + (column - 1)];
}

int RowModel::RowCount() const noexcept {
    std::lock_guard<std::mutex> lock(mutex);
    return columns == 0 ? 0 : static_cast<int>(cells.size() / columns);
}

size_t RowModel::CopyCell(int item, int subItem, wchar_t* buffer, size_t capacity) const noexcept {
    if (buffer == nullptr || capacity == 0) return 0;
    std::lock_guard<std::mutex> lock(mutex);
    size_t copied = 0;
    if (item >= 0 && subItem >= 0 && subItem < columns && item < static_cast<int>(cells.size() / columns)) {
        const std::wstring& text = cells[static_cast<size_t>(item) * columns + subItem];
        // With capacity 4 and "abcdef", three units are copied, then the NUL, and 3 is returned.
        for (; copied + 1 < capacity && copied < text.size(); ++copied) buffer[copied] = text[copied];
    }
    buffer[copied] = L'\0';
    return copied;
}

int RowModel::FindRow(const std::wstring& text, int start) const noexcept {
    std::lock_guard<std::mutex> lock(mutex);
    const int count = columns == 0 ? 0 : static_cast<int>(cells.size() / columns);
    if (text.empty() || count == 0) return -1;
    if (start < 0 || start >= count) start = 0;
    for (int i = 0; i < count; ++i) {
        // Wraps around: start 5 of 8 rows checks rows 5, 6, 7, then 0 to 4.
        const int row = (start + i) % count;
        const std::wstring& cell = cells[static_cast<size_t>(row) * columns];
        size_t at = 0;
        while (at < text.size() && at < cell.size() && FoldAscii(cell[at]) == FoldAscii(text[at])) ++at;
        // Only a cell holding all of text as its prefix reaches the end of text; a shorter cell
        // stops early.
        if (at == text.size()) return row;
    }
    return -1;
}

RowModel::Changes RowModel::TakeChanges() noexcept {
    std::lock_guard<std::mutex> lock(mutex);
    Changes changes;
    // Count and reset happen under one lock, so a change made just after is sure to notify.
    changes.count = columns == 0 ? 0 : static_cast<int>(cells.size() / columns);
    changes.emptied = emptied;
    pending = false;
    emptied = false;
    return changes;
}
