// Folders held while files are put into them: only real folders, closed
// to others where they may remove them, moved aside when another user's.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "support/file_checks_win.h"
#include "support/temp_dir_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/held_folder_win.h"
#include "util/staged_file_win.h"

namespace {

TEST(HeldFolder, ClosedToOthersOnlyWhereTheyMayRemoveIt) {
    const Text user = RunningUserSidText();
    ASSERT_FALSE(user.empty());
    const struct {
        Text list;
        bool changed;
        const char* why;
    } cases[] = {
        {"D:(A;OICI;FA;;;WD)", true, "everyone in full control"},
        {"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + ")", false, "its keepers only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir("dadude-folder-test");
        const Text folder = dir.path() + "\\RArade";
        ASSERT_TRUE(EnsureDirectoryOf(Widen(folder + "\\x")));
        ASSERT_TRUE(SetList(folder, c.list));
        const ReadBack before = ListOf(folder);
        ASSERT_EQ(before.othersMayRemove, c.changed) << before.text;
        HeldFolder held;
        ASSERT_TRUE(held.Hold(Widen(folder)));
        ASSERT_TRUE(held.ClaimOwnership());
        EXPECT_TRUE(held.CloseToOthers());
        const ReadBack after = ListOf(folder);
        EXPECT_FALSE(after.othersMayRemove) << after.text;
        if (!c.changed) {
            EXPECT_EQ(after.text, before.text);
        }
        EXPECT_TRUE(held.StillReal());
        EXPECT_TRUE(WriteFileAtomically(Widen(folder + "\\data.sav"), "a product's data"));
    }
}

// Another user's install folder, taken over elevated: everything in it goes
// with it to a fresh name beside it (never over one that is there), and a new,
// empty folder that others cannot remove takes its name, held. Twice in a
// row, each time under another name.
TEST(HeldFolder, MovedAsideAndMadeAnew) {
    TempDir dir("dadude-held-test");
    const Text folder = dir.path() + "\\RArade";
    ASSERT_TRUE(WriteFileWithDirs(Widen(folder + "\\sub\\theirs.exe"), "their program"));
    TextList aside;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        HeldFolder held;
        ASSERT_TRUE(held.Hold(Widen(folder)));
        ASSERT_TRUE(held.MoveAsideAndMakeAnew());
        EXPECT_TRUE(held.StillReal());
        EXPECT_EQ(EntryNames(folder), TextList{}) << "the new folder is empty";
        EXPECT_FALSE(MoveFileW(Widen(folder).c_str(), Widen(dir.path() + "\\away").c_str())) << "held";
        FolderOwner owner;
        bool othersMayRemove = true;
        ASSERT_TRUE(held.Keeping(owner, othersMayRemove));
        EXPECT_NE(owner, FolderOwner::OtherUser);
        EXPECT_FALSE(othersMayRemove);
        TextList beside;
        for (const Text& name : EntryNames(dir.path()))
            if (name != "RArade") beside.push_back(name);
        ASSERT_EQ(beside.size(), aside.size() + 1);
        for (const Text& name : beside) {
            if (std::find(aside.begin(), aside.end(), name) != aside.end()) continue;
            ASSERT_EQ(name.size(), Text("RArade.").size() + 16 + Text(".old").size()) << name;
            EXPECT_EQ(name.substr(0, 7), "RArade.") << name;
            EXPECT_EQ(name.substr(23), ".old") << name;
            if (round == 0) {
                EXPECT_EQ(Read(dir.path() + "\\" + name + "\\sub\\theirs.exe"), "their program");
            }
            aside.push_back(name);
        }
    }
    // Not a real folder under the name (a file): nothing is moved or made.
    const Text file = dir.path() + "\\file";
    ASSERT_TRUE(WriteFileWithDirs(Widen(file), "x"));
    HeldFolder none;
    EXPECT_FALSE(none.Hold(Widen(file)));
    EXPECT_FALSE(none.MoveAsideAndMakeAnew());
    EXPECT_EQ(Read(file), "x");
}

// Only a real folder is held, and while it is held nobody can rename or
// delete it to put a link in its place; files are still made and renamed in
// it. (A link in the folder's place is refused too: the catalogue's
// end-to-end scenarios plant one, as Wine shows a host's symbolic link.)
TEST(HeldFolder, OnlyARealFolderWhichCannotBeReplacedWhileHeld) {
    TempDir dir("dadude-held-test");
    const Text folder = dir.path() + "\\目录";
    ASSERT_TRUE(EnsureDirectoryOf(Widen(folder + "\\x")));
    ASSERT_TRUE(WriteFileWithDirs(Widen(dir.path() + "\\file.txt"), "x"));
    const std::pair<const char*, Text> refused[] = {
        {"missing", dir.path() + "\\missing"}, {"a file", dir.path() + "\\file.txt"}, {"empty", ""}};
    for (const auto& [why, path] : refused) {
        HeldFolder held;
        EXPECT_FALSE(held.Hold(Widen(path))) << why;
        EXPECT_FALSE(held.StillReal()) << why;
    }
    const std::wstring moved = Widen(dir.path() + "\\moved");
    {
        HeldFolder held;
        ASSERT_TRUE(held.Hold(Widen(folder)));
        EXPECT_TRUE(held.StillReal());
        ASSERT_TRUE(WriteFileAtomically(Widen(folder + "\\程序.exe"), "program"));
        EXPECT_EQ(Read(folder + "\\程序.exe"), "program");
        EXPECT_FALSE(MoveFileW(Widen(folder).c_str(), moved.c_str())) << "renamed while held";
        ASSERT_TRUE(DeleteFileW(Widen(folder + "\\程序.exe").c_str()));
        EXPECT_FALSE(RemoveDirectoryW(Widen(folder).c_str())) << "deleted, empty, while held";
    }
    EXPECT_TRUE(MoveFileW(Widen(folder).c_str(), moved.c_str())) << "renamed once let go";
}

}  // namespace
