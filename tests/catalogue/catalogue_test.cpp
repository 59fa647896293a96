#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace {

using Products = std::vector<CatalogueProduct>;

struct ParseCase {
    const char* name;
    Text catalogue;
    Products expected;
};

TEST(ParseCatalogue, LinesAndFields) {
    const ParseCase cases[] = {
        {"plain lines", "A----a.exe\r\nB----b.exe", {{"A", "a.exe"}, {"B", "b.exe"}}},
        {"trailing CR LF adds no line", "A----a.exe\r\n", {{"A", "a.exe"}}},
        {"empty lines anywhere", "\r\n\r\nA----a.exe\r\n\r\nB----b.exe\r\n\r\n", {{"A", "a.exe"}, {"B", "b.exe"}}},
        {"third field ignored", "A----B----C", {{"A", "B"}}},
        {"one field", "A", {}},
        {"empty last field does not count", "A----", {}},
        {"empty friendlyName", "----B", {{"", "B"}}},
        {"empty exeName", "A--------B", {{"A", ""}}},
        {"first four hyphens separate", "A-----B", {{"A", "-B"}}},
        {"no trimming", " A ---- b.exe ", {{" A ", " b.exe "}}},
        {"bare LF does not end a line", "A----a.exe\nB----b.exe\n", {{"A", "a.exe\nB"}}},
        {"bare CR does not end a line", "A----a\rB----b", {{"A", "a\rB"}}},
        // 0x87 0x5C and 0x9C 0x5C: second bytes that look like a backslash.
        {"double-byte names", "嘰淺工具----嘰淺.exe\r\n中文----中文\\子.exe",
         {{"嘰淺工具", "嘰淺.exe"}, {"中文", "中文\\子.exe"}}},
        {"empty catalogue", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCatalogue(c.catalogue), c.expected) << c.name;
}

TEST(ParseCatalogue, NamesThatWouldLeaveTheirFolderMakeTheLineUnusable) {
    const char* unusable[] = {
        "A----..\\evil.exe", "A----sub\\..\\..\\evil.exe", "A----../evil.exe", "A----C:\\evil.exe",
        "A----C:evil.exe",   "A----\\evil.exe",           "A----/evil.exe",   "A----\\\\host\\share\\evil.exe",
        "A----a.exe:stream", "..\\A----a.exe",            "C:\\A----a.exe",   "\\A----a.exe",
        "A:B----a.exe",
    };
    for (const char* line : unusable) {
        // Each unusable line between two good ones: only the good ones remain.
        const Text catalogue = Text("X----x.exe\r\n") + line + "\r\nY----y.exe";
        EXPECT_EQ(ParseCatalogue(catalogue), (Products{{"X", "x.exe"}, {"Y", "y.exe"}})) << line;
    }
    // A directory inside the install directory is fine.
    EXPECT_EQ(ParseCatalogue("A----tools\\a.exe"), (Products{{"A", "tools\\a.exe"}}));
}

TEST(DecideDownload, ByState) {
    const struct {
        int row;
        Text state;
        DownloadDecision expected;
    } cases[] = {
        {0, kStateNotInstalled, DownloadDecision::Nothing},
        {1, kStateInstalled, DownloadDecision::TellInstalled},
        {2, kStateDownloading, DownloadDecision::TellDownloading},
        {3, kStateNotInstalled, DownloadDecision::Start},
        {3, kStateNetworkError, DownloadDecision::Start},
        {3, "", DownloadDecision::Start},
    };
    for (const auto& c : cases) EXPECT_EQ(DecideDownload(c.row, c.state), c.expected) << c.row << " " << c.state;
}

TEST(ShortcutFileName, LnkOnlyWhenTheLastComponentHasNoDot) {
    const struct {
        Text friendlyName, expected;
    } cases[] = {
        {"产品", "产品.lnk"},
        {"产品 v1.2", "产品 v1.2"},
        {"a.b\\c", "a.b\\c.lnk"},  // the dot is in a folder part
        {"嘰淺", "嘰淺.lnk"},      // second bytes 0x5C are no separators
        {"淺.x", "淺.x"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortcutFileName(c.friendlyName), c.expected) << c.friendlyName;
}

// The product list and the disk as plain data.
class FakeRows : public ProductRows {
public:
    int AddRow(const Text& friendlyName, const Text& exeName) override {
        cells.push_back({friendlyName, exeName, ""});
        return static_cast<int>(cells.size());
    }
    Text GetCell(int row, int column) override {
        if (row < 1 || row > static_cast<int>(cells.size()) || column < 1 || column > 3) return "";
        return cells[row - 1][column - 1];
    }
    void SetCell(int row, int column, const Text& text) override {
        if (row < 1 || row > static_cast<int>(cells.size()) || column < 1 || column > 3) return;
        cells[row - 1][column - 1] = text;
        ++writes;
    }
    bool FileExists(const Text& path) override {
        ++fileChecks;
        return files.count(path) > 0;
    }
    std::vector<std::vector<Text>> cells;
    std::set<Text> files;
    int writes = 0;
    int fileChecks = 0;
};

const Text kInstallDir = "C:\\RArade\\";

TEST(FillRows, KeepsEveryProductWithItsInitialState) {
    FakeRows rows;
    rows.files = {kInstallDir + "b.exe"};
    Text catalogue;
    for (int i = 1; i <= 1000; ++i) catalogue += "P" + std::to_string(i) + "----p" + std::to_string(i) + ".exe\r\n";
    catalogue += "B----b.exe\r\nE--------x\r\n";
    FillRows(catalogue, kInstallDir, rows);
    ASSERT_EQ(rows.cells.size(), 1002u);
    EXPECT_EQ(rows.cells[0], (std::vector<Text>{"P1", "p1.exe", kStateNotInstalled}));
    EXPECT_EQ(rows.cells[999], (std::vector<Text>{"P1000", "p1000.exe", kStateNotInstalled}));
    EXPECT_EQ(rows.cells[1000], (std::vector<Text>{"B", "b.exe", kStateInstalled}));
    EXPECT_EQ(rows.cells[1001], (std::vector<Text>{"E", "", kStateNotInstalled}));
}

TEST(PollSweep, OnlyWatchedDownloadingRowsWithTheirFileTurnInstalled) {
    FakeRows rows;
    FillRows("A----a.exe\r\nB----b.exe\r\nC----c.exe\r\nD----d.exe", kInstallDir, rows);
    DownloadWatch watch;
    for (int row : {1, 2, 3}) {
        rows.SetCell(row, kColumnState, kStateDownloading);
        watch.Add(row);
    }
    rows.SetCell(4, kColumnState, kStateNetworkError);  // failed, not watched
    rows.files = {kInstallDir + "a.exe", kInstallDir + "d.exe"};

    PollSweep(watch, kInstallDir, rows);
    EXPECT_EQ(rows.GetCell(1, kColumnState), kStateInstalled);
    EXPECT_EQ(rows.GetCell(2, kColumnState), kStateDownloading);
    EXPECT_EQ(rows.GetCell(4, kColumnState), kStateNetworkError);  // its file appearing changes nothing
    EXPECT_EQ(watch.Rows(), (std::vector<int>{2, 3}));

    // A watched row whose download failed meanwhile keeps "网络错误".
    rows.SetCell(3, kColumnState, kStateNetworkError);
    rows.files.insert(kInstallDir + "c.exe");
    rows.files.insert(kInstallDir + "b.exe");
    PollSweep(watch, kInstallDir, rows);
    EXPECT_EQ(rows.GetCell(2, kColumnState), kStateInstalled);
    EXPECT_EQ(rows.GetCell(3, kColumnState), kStateNetworkError);
}

TEST(PollSweep, CostsTheRunningDownloadsNotTheCatalogue) {
    FakeRows rows;
    Text catalogue;
    for (int i = 1; i <= 1000; ++i) catalogue += "P----p" + std::to_string(i) + ".exe\r\n";
    FillRows(catalogue, kInstallDir, rows);
    DownloadWatch watch;
    rows.SetCell(1000, kColumnState, kStateDownloading);
    watch.Add(1000);
    rows.fileChecks = 0;
    PollSweep(watch, kInstallDir, rows);
    EXPECT_EQ(rows.fileChecks, 1);
    rows.files.insert(kInstallDir + "p1000.exe");
    PollSweep(watch, kInstallDir, rows);
    EXPECT_EQ(rows.GetCell(1000, kColumnState), kStateInstalled);
    EXPECT_TRUE(watch.Rows().empty());
}

TEST(DownloadWatch, WakeEndsThePauseEarly) {
    DownloadWatch watch;
    const auto start = std::chrono::steady_clock::now();
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        watch.Wake();
    });
    watch.Pause(std::chrono::seconds(20));
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A wake that comes before the pause is not lost; it is used up once.
    watch.Wake();
    const auto second = std::chrono::steady_clock::now();
    watch.Pause(std::chrono::seconds(20));
    EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(5));
    const auto third = std::chrono::steady_clock::now();
    watch.Pause(std::chrono::milliseconds(100));
    EXPECT_GE(std::chrono::steady_clock::now() - third, std::chrono::milliseconds(90));
}

}  // namespace
