#include "runtime/row_model.h"

#include <utility>

namespace {

wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool Matches(const std::wstring& cell, const std::wstring& text, bool partial) {
    if (cell.size() < text.size() || (!partial && cell.size() != text.size())) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (FoldAscii(cell[i]) != FoldAscii(text[i])) return false;
    return true;
}

}  // namespace

void RowModel::SetNotify(std::function<bool()> function) {
    std::lock_guard<std::mutex> lock(mutex);
    notify = std::move(function);
}

void RowModel::SetColumnCount(int count) {
    std::lock_guard<std::mutex> lock(mutex);
    columns = count < 0 ? 0 : count;
}

int RowModel::ColumnCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return columns;
}

void RowModel::Changed(std::unique_lock<std::mutex>& lock) {
    if (pending) return;
    pending = true;
    const std::function<bool()> call = notify;
    lock.unlock();
    // Outside the lock: the window's own thread shows the change at once,
    // and that takes the changes.
    if (call && !call()) {
        lock.lock();
        pending = false;
    }
}

int RowModel::Append(const std::vector<std::wstring>& texts, int rowLimit) {
    std::unique_lock<std::mutex> lock(mutex);
    if (static_cast<long long>(rows.size()) > rowLimit) {
        rows.clear();
        emptied = true;
    }
    std::vector<std::wstring> row(static_cast<size_t>(columns));
    for (size_t i = 0; i < texts.size() && i < row.size(); ++i) row[i] = texts[i];
    rows.push_back(std::move(row));
    const int number = static_cast<int>(rows.size());
    Changed(lock);
    return number;
}

bool RowModel::Set(int row, int column, const std::wstring& text) {
    std::unique_lock<std::mutex> lock(mutex);
    if (row < 1 || column < 1 || row > static_cast<int>(rows.size()) || column > columns) return false;
    std::vector<std::wstring>& cells = rows[static_cast<size_t>(row - 1)];
    if (cells.size() < static_cast<size_t>(column)) cells.resize(static_cast<size_t>(column));  // a column added since
    std::wstring& cell = cells[static_cast<size_t>(column - 1)];
    if (cell == text) return true;
    cell = text;
    Changed(lock);
    return true;
}

std::wstring RowModel::Get(int row, int column) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (row < 1 || column < 1 || row > static_cast<int>(rows.size()) || column > columns) return std::wstring();
    const std::vector<std::wstring>& cells = rows[static_cast<size_t>(row - 1)];
    return static_cast<size_t>(column) <= cells.size() ? cells[static_cast<size_t>(column - 1)] : std::wstring();
}

int RowModel::RowCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(rows.size());
}

size_t RowModel::CopyCell(int item, int subItem, wchar_t* buffer, size_t capacity) const {
    if (buffer == nullptr || capacity == 0) return 0;
    std::lock_guard<std::mutex> lock(mutex);
    size_t copied = 0;
    if (item >= 0 && subItem >= 0 && item < static_cast<int>(rows.size()) && subItem < columns) {
        const std::vector<std::wstring>& cells = rows[static_cast<size_t>(item)];
        if (static_cast<size_t>(subItem) < cells.size()) {
            const std::wstring& text = cells[static_cast<size_t>(subItem)];
            copied = text.size() < capacity - 1 ? text.size() : capacity - 1;
            text.copy(buffer, copied);
        }
    }
    buffer[copied] = L'\0';
    return copied;
}

int RowModel::FindRow(const std::wstring& text, int start, bool partial, bool wrap) const {
    std::lock_guard<std::mutex> lock(mutex);
    const int count = static_cast<int>(rows.size());
    if (text.empty() || count == 0 || columns < 1) return -1;
    if (start < 0 || start >= count) start = 0;
    const int looked = wrap ? count : count - start;
    for (int i = 0; i < looked; ++i) {
        const int row = (start + i) % count;
        const std::vector<std::wstring>& cells = rows[static_cast<size_t>(row)];
        if (!cells.empty() && Matches(cells[0], text, partial)) return row;
    }
    return -1;
}

RowModel::Changes RowModel::TakeChanges() {
    std::lock_guard<std::mutex> lock(mutex);
    Changes changes;
    changes.count = static_cast<int>(rows.size());
    changes.emptied = emptied;
    pending = false;
    emptied = false;
    return changes;
}
