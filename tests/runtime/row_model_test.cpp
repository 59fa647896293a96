/*
 * Tests RowModel, a table of wide-string cells addressed by one-based row and column in Get, Set
 * and Append, and by zero-based item and subitem in CopyCell. SetColumnCount fixes the columns
 * before any row exists. Changes accumulate until TakeChanges hands them over once, with the row
 * count and whether the table was emptied. A callback installed with SetNotify runs on the first
 * change since the last TakeChanges, and again on a later change if it returned false. The last
 * test drives four writer threads against one looker thread that stands in for the window.
 */
#include "runtime/row_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A limit no test reaches, so Append never empties the model.
constexpr int kNoLimit = 1 << 30;

RowModel& ThreeColumns(RowModel& model) {
    model.SetColumnCount(3);
    return model;
}

TEST(RowModel, CellsAreOneBasedAndOutsideReadsEmpty) {
    RowModel model;
    ThreeColumns(model);
    // Append returns the new row's one-based number. Cells beyond those given start empty, and
    // values beyond the column count are dropped.
    EXPECT_EQ(model.Append({L"one", L"1.exe"}, kNoLimit), 1);
    EXPECT_EQ(model.Append({L"two", L"2.exe", L"x", L"a fourth column is dropped"}, kNoLimit), 2);
    EXPECT_EQ(model.RowCount(), 2);
    EXPECT_EQ(model.Get(1, 1), L"one");
    EXPECT_EQ(model.Get(1, 2), L"1.exe");
    EXPECT_EQ(model.Get(1, 3), L"");  // not given: empty until written
    EXPECT_EQ(model.Get(2, 3), L"x");
    EXPECT_EQ(model.Get(2, 4), L"");

    const struct {
        int row, column;
    } outside[] = {{0, 1}, {3, 1}, {1, 0}, {1, 4}, {-1, -1}, {2, 4}};
    for (const auto& c : outside) {
        EXPECT_FALSE(model.Set(c.row, c.column, L"changed")) << c.row << "," << c.column;
        EXPECT_EQ(model.Get(c.row, c.column), L"") << c.row << "," << c.column;
    }
    for (int row = 1; row <= 2; ++row)
        for (int column = 1; column <= 3; ++column) EXPECT_NE(model.Get(row, column), L"changed");
    EXPECT_EQ(model.RowCount(), 2);

    EXPECT_TRUE(model.Set(1, 3, L"下载中"));
    EXPECT_EQ(model.Get(1, 3), L"下载中");
    // Columns come before rows: once there are rows they stay.
    model.SetColumnCount(4);
    EXPECT_EQ(model.ColumnCount(), 3);
    EXPECT_FALSE(model.Set(2, 4, L"d"));
    EXPECT_EQ(model.Get(2, 1), L"two");

    RowModel noColumns;  // a row of no cells is no row
    // With no columns set, Append returns 0 and adds nothing.
    EXPECT_EQ(noColumns.Append({L"x"}, kNoLimit), 0);
    EXPECT_EQ(noColumns.RowCount(), 0);
}

TEST(RowModel, RowLimitEmptiesOnlyWhenExceeded) {
    RowModel model;
    ThreeColumns(model);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(model.Append({L"r" + std::to_wstring(i)}, 3), i);
    EXPECT_FALSE(model.TakeChanges().emptied);
    // A row limit empties the model only when the count before appending exceeds it. With 3 rows,
    // 3 is not more than 3, so r4 becomes row 4. Before r5 there are 4 rows, so the model is
    // cleared first and r5 becomes row 1.
    EXPECT_EQ(model.Append({L"r4"}, 3), 4);  // 3 rows are not more than the limit
    EXPECT_EQ(model.TakeChanges().count, 4);
    EXPECT_EQ(model.Append({L"r5"}, 3), 1);  // 4 are: emptied first
    EXPECT_EQ(model.RowCount(), 1);
    EXPECT_EQ(model.Get(1, 1), L"r5");
    const RowModel::Changes changes = model.TakeChanges();
    EXPECT_EQ(changes.count, 1);
    EXPECT_TRUE(changes.emptied);
    // TakeChanges clears the emptied flag, so a second call reports false.
    EXPECT_FALSE(model.TakeChanges().emptied);  // said once
}

TEST(RowModel, CopyCellCutsToTheBufferAndAlwaysEndsIt) {
    RowModel model;
    ThreeColumns(model);
    model.Append({L"abcdef", L"未安装"}, kNoLimit);
    // Each case gives a zero-based item and subitem, the buffer capacity in wchar_t including its
    // NUL, the count copied without the NUL, and the resulting text. For example, "abcdef" with
    // capacity 6 leaves room for 5 letters plus the NUL, so 5 are copied.
    const struct {
        int item, subItem;
        size_t capacity;
        size_t copied;
        std::wstring text;  // the buffer up to its NUL
    } cases[] = {
        {0, 0, 7, 6, L"abcdef"},  // exactly fits with its NUL
        {0, 0, 100, 6, L"abcdef"},
        {0, 0, 6, 5, L"abcde"},
        {0, 0, 1, 0, L""},
        {0, 1, 3, 2, L"未安"},
        {0, 2, 10, 0, L""},  // a cell never written
        {1, 0, 10, 0, L""},  // no such row
        {-1, 0, 10, 0, L""},
        {0, 3, 10, 0, L""},  // no such column
        {0, -1, 10, 0, L""},
    };
    for (const auto& c : cases) {
        // The extra '#' beyond the capacity shows any write past the space offered.
        std::vector<wchar_t> buffer(c.capacity + 1, L'#');  // one unit past the buffer given
        EXPECT_EQ(model.CopyCell(c.item, c.subItem, buffer.data(), c.capacity), c.copied)
            << c.item << "," << c.subItem << " in " << c.capacity;
        EXPECT_EQ(std::wstring(buffer.data()), c.text) << c.item << "," << c.subItem << " in " << c.capacity;
        EXPECT_EQ(buffer[c.capacity], L'#') << "nothing written past the buffer";
    }
    wchar_t untouched = L'#';
    // A capacity of 0 leaves no room even for a NUL, so nothing is written and 0 is returned; a
    // null buffer also returns 0.
    EXPECT_EQ(model.CopyCell(0, 0, &untouched, 0), 0u);
    EXPECT_EQ(untouched, L'#');
    EXPECT_EQ(model.CopyCell(0, 0, nullptr, 10), 0u);
}

TEST(RowModel, FindRowLooksFromStartOnAndWraps) {
    RowModel model;
    ThreeColumns(model);
    for (const wchar_t* name : {L"Apple", L"apricot", L"Banana", L"产品1", L"b"}) model.Append({name}, kNoLimit);
    // Each case gives a prefix, a zero-based start row and the expected zero-based row, or -1.
    // ASCII letters match regardless of case. The search looks at start first, goes down, then
    // wraps to the top; a start outside the rows counts as 0, and empty text finds nothing. For
    // example, "ap" from 2 fails on rows 2 to 4, then wraps and finds "Apple" at 0.
    const struct {
        const wchar_t* text;
        int start;
        int found;
    } cases[] = {
        {L"ap", 0, 0},
        {L"AP", 1, 1},  // start itself is looked at first
        {L"ap", 2, 0},  // on from the top
        {L"b", 0, 2},
        {L"B", 3, 4},
        {L"b", 4, 4},
        {L"banana", 0, 2},
        {L"bananas", 0, -1},  // longer than the cell
        {L"产品", 0, 3},
        {L"产品1x", 0, -1},
        {L"", 0, -1},
        {L"ap", 99, 0},  // a start outside the rows is the top
        {L"ap", -1, 0},
        {L"z", 0, -1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(model.FindRow(c.text, c.start), c.found) << "case " << i;
    }
    RowModel empty;
    ThreeColumns(empty);
    EXPECT_EQ(empty.FindRow(L"a", 0), -1);
}

TEST(RowModel, OnlyTheFirstChangeSinceTheWindowLookedNotifies) {
    RowModel model;
    ThreeColumns(model);
    // The callback receives this counter as its context; delivered is its return value, standing
    // for whether the notification reached the window.
    struct Counter {
        int calls = 0;
        bool delivered = true;
    } counter;
    int& calls = counter.calls;
    bool& delivered = counter.delivered;
    model.SetNotify(
        [](void* context) {
            Counter& c = *static_cast<Counter*>(context);
            ++c.calls;
            return c.delivered;
        },
        &counter);
    model.Append({L"a"}, kNoLimit);
    model.Append({L"b"}, kNoLimit);
    model.Set(1, 3, L"未安装");
    // Three changes before any TakeChanges produce one call.
    EXPECT_EQ(calls, 1);
    // count is the row count, 2, not the number of changes.
    EXPECT_EQ(model.TakeChanges().count, 2);

    // Writing a cell's current text is no change and does not notify.
    model.Set(1, 3, L"未安装");  // the same text: no change
    EXPECT_EQ(calls, 1);
    model.Set(9, 3, L"x");  // outside: no change
    EXPECT_EQ(calls, 1);
    model.Set(2, 3, L"已安装");
    EXPECT_EQ(calls, 2);

    // A notification that could not be delivered is tried again at the next
    // change, not left waiting for a look that never comes.
    model.TakeChanges();
    // A callback that returns false is called again at the next change. After it returns true,
    // further changes wait for TakeChanges: calls go to 3 (failed), then 4 (delivered), then stay
    // at 4.
    delivered = false;
    model.Set(2, 3, L"下载中");
    EXPECT_EQ(calls, 3);
    delivered = true;
    model.Set(1, 3, L"下载中");
    EXPECT_EQ(calls, 4);
    model.Set(1, 3, L"网络错误");
    EXPECT_EQ(calls, 4);
}

TEST(RowModel, ChangesFromManyThreadsAllReachTheWindow) {
    RowModel model;
    ThreeColumns(model);
    struct Asked {
        std::atomic<bool> asked{false};
        std::atomic<int> calls{0};
    } window;
    std::atomic<bool>& asked = window.asked;
    std::atomic<int>& calls = window.calls;
    model.SetNotify(
        [](void* context) {
            Asked& a = *static_cast<Asked*>(context);
            ++a.calls;
            a.asked = true;
            return true;
        },
        &window);
    std::atomic<bool> done{false};
    int shown = -1;
    // As the window thread: looks whenever it is asked, until the writers end.
    std::thread looker([&] {
        // The loop keeps going after done while a request is pending, so a notification raised by
        // the last write is still taken before the looker ends.
        while (!done || asked) {
            if (asked.exchange(false)) shown = model.TakeChanges().count;
            std::this_thread::yield();
        }
    });
    // 4 writers of 1000 rows each make 4000 rows.
    constexpr int kThreads = 4, kRows = 1000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&model, t] {
            for (int i = 0; i < kRows; ++i) {
                const std::wstring name = std::to_wstring(t) + L"-" + std::to_wstring(i);
                // Append returns the row it added, so Set reaches that same row even while other
                // threads append.
                const int row = model.Append({name, name + L".exe"}, kNoLimit);
                model.Set(row, 3, L"未安装");
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    done = true;
    looker.join();
    // shown must be 4000: after the final change, a notification reached the looker, and its
    // TakeChanges saw every row.
    EXPECT_EQ(shown, kThreads * kRows);  // the last change was shown
    EXPECT_GE(calls, 1);
    ASSERT_EQ(model.RowCount(), kThreads * kRows);
    // next[t] is the index writer t should have at its next row. Each writer's rows must appear in
    // its own order, with no gaps and all three cells intact.
    std::vector<int> next(kThreads, 0);  // each writer's rows in its own order, whole
    for (int row = 1; row <= kThreads * kRows; ++row) {
        const std::wstring name = model.Get(row, 1);
        const size_t dash = name.find(L'-');
        ASSERT_NE(dash, std::wstring::npos) << row;
        const int t = std::stoi(name.substr(0, dash));
        EXPECT_EQ(name, std::to_wstring(t) + L"-" + std::to_wstring(next[t]++)) << row;
        EXPECT_EQ(model.Get(row, 2), name + L".exe") << row;
        EXPECT_EQ(model.Get(row, 3), L"未安装") << row;
    }
}

}  // namespace
