/*
 * Tests three things: the text shown when a program must be closed before updating, and that such
 * a row starts its download again; PlaceDownload's order of checks, driven through stubbed steps;
 * and KeptPerRow holding at most one item per row. The PlaceDownload stubs count their calls, so
 * each case fixes both the placement and how often rename and the running check are called.
 */
#include "catalogue/kept_download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"

namespace {

TEST(CloseProgramFirstState, NamesTheProgramAndIsNoOtherState) {
    EXPECT_EQ(CloseProgramFirstState("测试产品"), Text("请先关闭 测试产品 再更新"));
    EXPECT_EQ(CloseProgramFirstState("v1.2 工具"), Text("请先关闭 v1.2 工具 再更新"));
    // The next "下载" on such a row starts again (and finds its kept file).
    EXPECT_EQ(DecideDownload(1, CloseProgramFirstState("测试产品")), DownloadDecision::Start);
}

// In "started during the waits" the first answer is false, so rename is tried once and reports
// Busy. The second answer is true, so the download is kept rather than failed. With a false second
// answer, as in "held by another program", it fails.
TEST(PlaceDownload, ARunningProgramKeepsTheDownloadAndOnlyThen) {
    const struct {
        const char* name;
        bool foldersReal;
        std::vector<bool> running;  // the answers, one per question asked
        RenameTry rename;
        Placement expected;
        int renames;  // tries of the rename expected
    } cases[] = {
        {"not running: renamed", true, {false}, RenameTry::Done, Placement::Installed, 1},
        {"running before: said at once, no rename", true, {true}, RenameTry::Done, Placement::KeptWhileRunning, 0},
        {"started during the waits", true, {false, true}, RenameTry::Busy, Placement::KeptWhileRunning, 1},
        {"held by another program", true, {false, false}, RenameTry::Busy, Placement::Failed, 1},
        {"other failure", true, {false}, RenameTry::Failed, Placement::Failed, 1},
        {"folder replaced", false, {}, RenameTry::Done, Placement::Failed, 0},
    };
    for (const auto& c : cases) {
        size_t asked = 0;
        int renames = 0;
        PlacementSteps steps;
        steps.foldersStillReal = [&] { return c.foldersReal; };
        steps.programRunning = [&] {
            EXPECT_LT(asked, c.running.size()) << c.name << ": asked once too often";
            // The guard keeps an unplanned question from reading past the vector: it answers
            // false, and the expectation above records the failure.
            return asked < c.running.size() && c.running[asked++];
        };
        steps.rename = [&] {
            ++renames;
            return c.rename;
        };
        EXPECT_EQ(PlaceDownload(steps), c.expected) << c.name;
        EXPECT_EQ(renames, c.renames) << c.name;
        // Every planned answer must be used, so a skipped question fails just as an extra one
        // does.
        EXPECT_EQ(asked, c.running.size()) << c.name;
    }
}

// Counts the items alive, to show each one is let go exactly when it should be.
struct Item {
    // alive is held by reference, so the counter must outlive every Item that counts itself in it.
    explicit Item(int id, int& alive) : id(id), alive(alive) { ++alive; }
    ~Item() { --alive; }
    int id;
    int& alive;
};

TEST(KeptPerRow, EachRowGivesBackWhatWasKeptForItOnce) {
    int alive = 0;
    {
        KeptPerRow<Item> kept;
        EXPECT_EQ(kept.Take(1), nullptr);
        kept.Put(1, std::make_unique<Item>(10, alive));
        kept.Put(2, std::make_unique<Item>(20, alive));
        // Three items have been made but only two are alive, because Put on an occupied row
        // destroys the one it held.
        kept.Put(2, std::make_unique<Item>(21, alive));  // the row's earlier one goes
        EXPECT_EQ(alive, 2);
        const auto second = kept.Take(2);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->id, 21);
        // Take removes the row's item, so a second Take on the same row yields nothing.
        EXPECT_EQ(kept.Take(2), nullptr);
        const auto first = kept.Take(1);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->id, 10);
        EXPECT_EQ(kept.Take(1), nullptr);
        kept.Put(3, std::make_unique<Item>(30, alive));
        // The test still holds first and second, so three are alive; leaving the scope destroys
        // them along with kept's item for row 3, bringing the count back to zero.
        EXPECT_EQ(alive, 3);
    }
    EXPECT_EQ(alive, 0);
}

}  // namespace
