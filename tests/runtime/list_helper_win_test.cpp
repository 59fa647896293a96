#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/list_helper_win.h"

namespace {

// A real top-level window with a list control on the test's own thread, as
// the main window has; its thread carries out every message of the helper.
class ListHelperTest : public ::testing::Test {
protected:
    // One owner window for the whole suite: creating and destroying a
    // top-level window costs Wine about two seconds each time.
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX init = {sizeof(init), ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&init);
        owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 420, 320, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    static void TearDownTestSuite() {
        if (owner) DestroyWindow(owner);
        owner = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(owner, nullptr);
        listControl = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_OWNERDATA, 4, 4,
                                      380, 262, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(listControl, nullptr);
    }
    void TearDown() override {
        if (listControl) DestroyWindow(listControl);
    }

    void BindWithThreeColumns(int rowLimit) {
        list.Bind(owner, listControl, rowLimit);
        list.AddColumn("friendlyName", 180);
        list.AddColumn("exeName", 80);
        list.AddColumn("state", 80);
    }

    // What the control itself answers, as another process reads it: the
    // number of rows it shows and a cell's text through LVM_GETITEMTEXTW.
    int ControlRows() const { return static_cast<int>(SendMessageW(listControl, LVM_GETITEMCOUNT, 0, 0)); }
    std::wstring ControlText(int row, int column, int capacity = 1024) const {
        std::wstring buffer(static_cast<size_t>(capacity) + 1, L'#');
        LVITEMW item = {};
        item.iSubItem = column - 1;
        item.pszText = buffer.data();
        item.cchTextMax = capacity;
        const LRESULT n =
            SendMessageW(listControl, LVM_GETITEMTEXTW, static_cast<WPARAM>(row - 1), reinterpret_cast<LPARAM>(&item));
        EXPECT_EQ(buffer[static_cast<size_t>(capacity)], L'#') << "written past the buffer";
        return n > 0 ? std::wstring(item.pszText, static_cast<size_t>(n)) : std::wstring();
    }
    // Carries out the messages other threads sent or posted to this one.
    static void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }

    int ControlWidth() const {
        RECT r = {};
        GetWindowRect(listControl, &r);
        return r.right - r.left;
    }

    static HWND owner;
    HWND listControl = nullptr;
    ListHelper list;
};

HWND ListHelperTest::owner = nullptr;

TEST_F(ListHelperTest, BindGivesReportViewColoursAndHiddenHeader) {
    list.Bind(owner, listControl, 100);
    const LONG_PTR style = GetWindowLongPtrW(listControl, GWL_STYLE);
    EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
    EXPECT_TRUE(style & LVS_NOSORTHEADER);
    EXPECT_TRUE(style & LVS_NOCOLUMNHEADER);
    EXPECT_TRUE(SendMessageW(listControl, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT);
    EXPECT_EQ(SendMessageW(listControl, LVM_GETBKCOLOR, 0, 0), 0x606060);
    EXPECT_EQ(SendMessageW(listControl, LVM_GETTEXTCOLOR, 0, 0), 0xC0C0C0);
    EXPECT_EQ(SendMessageW(listControl, LVM_GETTEXTBKCOLOR, 0, 0), 0x606060);

    list.AddColumn("friendlyName", 180);
    const HWND header = reinterpret_cast<HWND>(SendMessageW(listControl, LVM_GETHEADER, 0, 0));
    ASSERT_NE(header, nullptr);
    EXPECT_FALSE(IsWindowVisible(header));
    EXPECT_EQ(list.RowLimit(), 100);
}

TEST_F(ListHelperTest, UnboundHelperIgnoresEverything) {
    list.Bind(owner, nullptr, 100);
    list.Bind(owner, reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234)), 100);  // not a window
    // A list that keeps its own texts would never ask for the rows.
    HWND plainList = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | LVS_REPORT, 0, 0, 50, 50, owner, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
    list.Bind(owner, plainList, 100);
    DestroyWindow(plainList);
    EXPECT_EQ(list.Control(), nullptr);
    EXPECT_EQ(list.AddRow("a", Text("b")), 0);
    list.SetCell(1, 1, "x");
    EXPECT_EQ(list.GetCell(1, 1), "");
    EXPECT_EQ(list.RowCount(), 0);
    EXPECT_EQ(list.SelectedRow(), 0);
}

TEST_F(ListHelperTest, ColumnsWidenTheControlToTheirSumPlus35) {
    list.Bind(owner, listControl, 100);
    list.AddColumn("friendlyName", 180);
    EXPECT_EQ(ControlWidth(), 215);
    list.AddColumn("exeName", 80);
    list.AddColumn("state", 80);
    EXPECT_EQ(list.ColumnCount(), 3);
    EXPECT_EQ(list.TotalColumnWidth(), 375);
    EXPECT_EQ(ControlWidth(), 375);
    RECT r = {};
    GetWindowRect(listControl, &r);
    EXPECT_EQ(r.bottom - r.top, 262);  // height untouched
}

TEST_F(ListHelperTest, CellsAreOneBasedAndOutOfRangeIsIgnored) {
    BindWithThreeColumns(100);
    EXPECT_EQ(list.AddRow("one", Text("1.exe")), 1);
    EXPECT_EQ(list.AddRow("two", Text("2.exe"), Text("x"), Text("col4 is dropped")), 2);
    EXPECT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.GetCell(1, 1), "one");
    EXPECT_EQ(list.GetCell(1, 2), "1.exe");
    EXPECT_EQ(list.GetCell(1, 3), "");  // not given: empty until written
    EXPECT_EQ(list.GetCell(2, 3), "x");

    const struct {
        int row, column;
    } outside[] = {{0, 1}, {3, 1}, {1, 0}, {1, 4}, {-1, -1}};
    for (const auto& c : outside) {
        list.SetCell(c.row, c.column, "changed");
        EXPECT_EQ(list.GetCell(c.row, c.column), "") << c.row << "," << c.column;
    }
    for (int row = 1; row <= 2; ++row)
        for (int column = 1; column <= 3; ++column)
            EXPECT_NE(list.GetCell(row, column), "changed") << row << "," << column;
    EXPECT_EQ(list.RowCount(), 2);

    // Double-byte texts (one with a second byte 0x5C) and a text longer than
    // the first read buffer come back byte for byte.
    const Text texts[] = {"未安装", "嘰淺\\x", Text(300, 'a') + "下载中"};
    for (const Text& t : texts) {
        list.SetCell(2, 3, t);
        EXPECT_EQ(list.GetCell(2, 3), t);
    }
}

TEST_F(ListHelperTest, TheControlShowsTheRowsAsAnotherProcessReadsThem) {
    BindWithThreeColumns(100);
    list.AddRow("产品1", Text("p1.exe"));
    list.AddRow("产品2", Text("p2.exe"), Text("未安装"));
    list.SetCell(1, 3, "已安装");
    list.SetWideCell(2, 1, L"Zoë 제품");  // no code page 936 text
    EXPECT_EQ(list.AddWideRow({L"Ωmega", L"o.exe", L"未安装", L"a fourth column is dropped"}), 3);
    EXPECT_EQ(ControlRows(), 3);
    const struct {
        int row, column;
        std::wstring text;
    } cells[] = {
        {1, 1, L"产品1"}, {1, 2, L"p1.exe"}, {1, 3, L"已安装"},
        {2, 1, L"Zoë 제품"}, {2, 2, L"p2.exe"}, {2, 3, L"未安装"},
        {3, 1, L"Ωmega"}, {3, 2, L"o.exe"}, {3, 3, L"未安装"},
    };
    for (const auto& c : cells) EXPECT_EQ(ControlText(c.row, c.column), c.text) << c.row << "," << c.column;
    EXPECT_EQ(ControlText(4, 1), L"");  // no such row
    EXPECT_EQ(list.GetWideCell(3, 1), L"Ωmega");
    EXPECT_EQ(list.GetCell(3, 4), "");
    EXPECT_EQ(ControlText(1, 2, 3), L"p1");  // cut to the reader's buffer, its NUL included
    const std::wstring longText(700, L'长');
    list.SetWideCell(1, 1, longText);
    EXPECT_EQ(ControlText(1, 1), longText);
    EXPECT_EQ(list.GetWideCell(1, 1), longText);
}

TEST_F(ListHelperTest, ATypedLetterSelectsTheNextRowThatStartsWithIt) {
    BindWithThreeColumns(100);
    for (const char* name : {"alpha", "Beta", "bravo", "产品"}) list.AddRow(name);
    // A letter no row starts with leaves the selection alone.
    SendMessageW(listControl, WM_CHAR, L'z', 1);
    EXPECT_EQ(list.SelectedRow(), 0);
    Sleep(1100);  // a later key starts a new search
    SendMessageW(listControl, WM_CHAR, L'b', 1);
    EXPECT_EQ(list.SelectedRow(), 2);
    Sleep(1100);
    SendMessageW(listControl, WM_CHAR, L'q', 1);
    EXPECT_EQ(list.SelectedRow(), 2);
}

TEST_F(ListHelperTest, RowLimitEmptiesOnlyWhenExceeded) {
    BindWithThreeColumns(3);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(list.AddRow("r" + std::to_string(i)), i);
    EXPECT_EQ(list.AddRow("r4"), 4);  // 3 rows are not more than the limit
    EXPECT_EQ(list.RowCount(), 4);
    EXPECT_EQ(list.AddRow("r5"), 1);  // 4 are: emptied first
    EXPECT_EQ(list.RowCount(), 1);
    EXPECT_EQ(list.GetCell(1, 1), "r5");
    EXPECT_EQ(ControlRows(), 1);
    EXPECT_EQ(ControlText(1, 1), L"r5");
    EXPECT_TRUE(IsWindowVisible(listControl));
}

TEST_F(ListHelperTest, SelectedRowIsOneBasedAndZeroWhenNone) {
    BindWithThreeColumns(100);
    for (int i = 0; i < 4; ++i) list.AddRow("r");
    EXPECT_EQ(list.SelectedRow(), 0);
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED;
    item.state = LVIS_SELECTED;
    SendMessageW(listControl, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(list.SelectedRow(), 3);
}

TEST_F(ListHelperTest, WorksFromAnotherThreadWhileTheWindowThreadPumps) {
    BindWithThreeColumns(100000);
    std::atomic<bool> done{false};
    int added = 0;
    Text lastRead;
    std::thread worker([&] {
        for (int i = 1; i <= 50; ++i) added = list.AddRow("产品" + std::to_string(i), Text("p.exe"));
        list.SetCell(50, 3, "下载中");
        lastRead = list.GetCell(50, 3);
        done = true;
    });
    // The worker's messages are carried out here, as on the main window's thread.
    const DWORD start = GetTickCount();
    while (!done && GetTickCount() - start < 20000) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT | QS_SENDMESSAGE);
    }
    worker.join();
    Pump();
    EXPECT_EQ(added, 50);
    EXPECT_EQ(list.RowCount(), 50);
    EXPECT_EQ(list.GetCell(50, 1), "产品50");
    EXPECT_EQ(lastRead, "下载中");
    EXPECT_EQ(ControlRows(), 50);
    EXPECT_EQ(ControlText(50, 3), L"下载中");
}

TEST_F(ListHelperTest, AFillFromAnotherThreadNeedsNoAnswerFromTheWindowThread) {
    BindWithThreeColumns(1 << 30);
    // The window thread does not pump while the worker fills: every row and
    // cell is written without waiting for it, and one look at its messages
    // afterwards shows them all.
    constexpr int kRows = 5000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 1; i <= kRows; ++i) {
            const int row = list.AddRow("产品" + std::to_string(i), Text("p" + std::to_string(i) + ".exe"));
            list.SetCell(row, 3, "未安装");
        }
        done = true;
    });
    const DWORD start = GetTickCount();
    while (!done && GetTickCount() - start < 20000) Sleep(10);
    const bool filledAlone = done;
    if (!filledAlone) {  // it waits for this thread: let it end before failing
        while (!done) {
            Pump();
            Sleep(1);
        }
    }
    worker.join();
    ASSERT_TRUE(filledAlone) << "the fill waited for the window thread";
    EXPECT_EQ(ControlRows(), 0);  // not shown yet: the window thread has not looked
    Pump();
    EXPECT_EQ(ControlRows(), kRows);
    EXPECT_EQ(ControlText(1, 1), L"产品1");
    EXPECT_EQ(ControlText(kRows, 1), L"产品5000");
    EXPECT_EQ(ControlText(kRows, 2), L"p5000.exe");
    EXPECT_EQ(ControlText(kRows, 3), L"未安装");

    // A change to a row already shown also reaches the control.
    std::thread changer([&] { list.SetCell(kRows, 3, "下载中"); });
    changer.join();
    Pump();
    EXPECT_EQ(ControlText(kRows, 3), L"下载中");
}

}  // namespace
