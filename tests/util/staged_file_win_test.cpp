// Staged files: a file appears whole or not at all, under a name no other
// user could foresee or swap, never written through a planted link.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "support/file_checks_win.h"
#include "support/temp_dir_win.h"
#include "util/access_list_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/staged_file_win.h"

namespace {

TEST(WriteFileAtomically, ReplacesWholeAndLeavesNoTemporary) {
    TempDir dir("dadude-file-test");
    const Text path = dir.path() + "\\p\\file.exe";
    ASSERT_TRUE(WriteFileAtomically(Widen(path), "first"));
    ASSERT_TRUE(WriteFileAtomically(Widen(path), "second, longer"));
    EXPECT_EQ(Read(path), "second, longer");
    EXPECT_EQ(EntryNames(dir.path() + "\\p"), TextList{"file.exe"});
    // A directory where the file should go: refused, nothing left behind.
    ASSERT_TRUE(EnsureDirectoryOf(Widen(dir.path() + "\\q\\file.exe\\")));
    EXPECT_FALSE(WriteFileAtomically(Widen(dir.path() + "\\q\\file.exe"), "x"));
    EXPECT_EQ(EntryNames(dir.path() + "\\q"), TextList{"file.exe"});
}

// The folder may be writable by others, who can guess the temporary names:
// a hard link planted under each of them must never lead the write into the
// file it names. Both writers: the flushed one and the cache's, unflushed.
TEST(StagedFile, NeverWritesThroughAPlantedLink) {
    for (bool flush : {true, false}) {
        SCOPED_TRACE(flush ? "flushed" : "unflushed");
        TempDir dir("dadude-file-test");
        const Text victim = dir.path() + "\\victim.txt";
        ASSERT_TRUE(WriteFileWithDirs(Widen(victim), "the user's file"));
        const Text target = dir.path() + "\\piece.bin";
        const std::wstring pid = DecimalW(GetCurrentProcessId());
        std::vector<std::wstring> planted = {Widen(target) + L"." + pid + L".part"};
        for (int k = 0; k < 64; ++k) planted.push_back(Widen(target) + L"." + pid + L"-" + DecimalW(k) + L".part");
        for (const std::wstring& name : planted) {
            ASSERT_TRUE(CreateHardLinkW(name.c_str(), Widen(victim).c_str(), nullptr));
        }
        StagedFile staged;
        const bool written = staged.Open(Widen(target)) && staged.Write("new piece", 9) && staged.Commit(flush);
        EXPECT_EQ(Read(victim), "the user's file");
        if (written) {
            EXPECT_EQ(Read(target), "new piece");
        }
        EXPECT_TRUE(WriteFileAtomically(Widen(target), "whole") || !FileExists(Widen(target)));
        EXPECT_EQ(Read(victim), "the user's file");
    }
}

// Another user can list the folder and see the temporary name: while it is
// written, nobody can rename it away (to put a file of theirs under its
// name) or delete it, and the commit moves the file that was written, through
// its own handle, whatever now holds the temporary name.
TEST(StagedFile, CannotBeSwappedWhileOpenAndCommitsTheBytesWritten) {
    TempDir dir("dadude-file-test");
    const Text target = dir.path() + "\\x.exe";
    ASSERT_TRUE(WriteFileWithDirs(Widen(target), "a file planted first"));
    StagedFile staged;
    ASSERT_TRUE(staged.Open(Widen(target)));
    ASSERT_TRUE(staged.Write("the real bytes", 14));
    Text part;
    for (const Text& name : EntryNames(dir.path()))
        if (name != "x.exe") part = dir.path() + "\\" + name;
    ASSERT_FALSE(part.empty());
    const std::wstring away = Widen(dir.path() + "\\away");
    const bool renamed = MoveFileW(Widen(part).c_str(), away.c_str()) != FALSE;
    EXPECT_FALSE(renamed) << "the staged file was renamed away by its path";
    if (renamed) WriteFileWithDirs(Widen(part), "the other user's file");  // what the attack puts in its place
    EXPECT_FALSE(DeleteFileW(Widen(part).c_str())) << "the staged file was deleted by its path";
    ASSERT_TRUE(staged.Commit());
    EXPECT_EQ(Read(target), "the real bytes");
}

// Another user of the PC may create files in the folder before a staging
// does. Names they could foresee (the process ID is no secret) are no
// obstacle: a staging takes a random name that no squatter holds, and never
// opens a file already there. Two stagings of one target never share a name.
TEST(StagedFile, TakesANameNoSquatterCouldForesee) {
    TempDir dir("dadude-file-test");
    const Text target = dir.path() + "\\DAdude.exe";
    const std::wstring pid = DecimalW(GetCurrentProcessId());
    std::vector<std::wstring> squatted = {Widen(target) + L".new", Widen(target) + L"." + pid + L".part"};
    for (int k = 0; k < 256; ++k) squatted.push_back(Widen(target) + L"." + pid + L"-" + DecimalW(k) + L".part");
    for (const std::wstring& name : squatted) ASSERT_TRUE(WriteFileWithDirs(name, "a squatter's file"));
    const size_t before = EntryNames(dir.path()).size();

    StagedFile first, second;
    ASSERT_TRUE(first.Open(Widen(target))) << "the squatted names blocked the staging";
    ASSERT_TRUE(second.Open(Widen(target)));
    // The two new names: the target's, a dot, 16 lower-case hex digits, ".part".
    TextList names;
    for (const Text& name : EntryNames(dir.path())) {
        const std::wstring wide = Widen(dir.path() + "\\" + name);
        if (std::find(squatted.begin(), squatted.end(), wide) == squatted.end()) names.push_back(name);
    }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(EntryNames(dir.path()).size(), before + 2);
    for (const Text& name : names) {
        const Text stem = "DAdude.exe.", end = ".part";
        ASSERT_EQ(name.size(), stem.size() + 16 + end.size()) << name;
        EXPECT_EQ(name.substr(0, stem.size()), stem) << name;
        EXPECT_EQ(name.substr(stem.size() + 16), end) << name;
        EXPECT_EQ(name.substr(stem.size(), 16).find_first_not_of("0123456789abcdef"), Text::npos) << name;
    }
    EXPECT_NE(names[0], names[1]);
    ASSERT_TRUE(first.Write("the build", 9) && first.Commit());
    EXPECT_EQ(Read(target), "the build");
    for (const std::wstring& name : squatted) EXPECT_EQ(Read(Narrow(name)), "a squatter's file");
}

// A download that starts again empties its staged file through the handle:
// the file stays held, and only the bytes written after count.
TEST(StagedFile, TruncateStartsTheBytesAgainAndKeepsTheHold) {
    TempDir dir("dadude-file-test");
    const Text target = dir.path() + "\\x.exe";
    StagedFile staged;
    EXPECT_FALSE(staged.Truncate()) << "nothing open";
    ASSERT_TRUE(staged.Open(Widen(target)));
    ASSERT_TRUE(staged.Write("a first, longer answer", 22));
    ASSERT_TRUE(staged.Truncate());
    ASSERT_TRUE(staged.Write("again", 5));
    EXPECT_TRUE(staged.Holds("again"));
    ASSERT_TRUE(staged.Write("!", 1));  // Holds read it back; writing still appends
    Text part;
    for (const Text& name : EntryNames(dir.path())) part = dir.path() + "\\" + name;
    ASSERT_FALSE(part.empty());
    EXPECT_FALSE(DeleteFileW(Widen(part).c_str())) << "the staged file was deleted by its path";
    ASSERT_TRUE(staged.Commit());
    EXPECT_EQ(Read(target), "again!");
}

// A download's partial file under a name of its own, left by an earlier
// run: its bytes are taken up only when it is a plain file of one name;
// anything else under the name is refused and never written through.
TEST(StagedFile, OpenNamedTakesUpOnlyItsOwnEarlierBytes) {
    enum class There { Nothing, EarlierBytes, HardLink, Folder };
    const struct {
        const char* why;
        There there;
        bool opens;
        Text kept;
    } cases[] = {
        {"nothing there", There::Nothing, true, ""},
        {"an earlier run's bytes", There::EarlierBytes, true, "earlier"},
        {"a second name of another file", There::HardLink, false, ""},
        {"a folder", There::Folder, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir("dadude-file-test");
        const Text victim = dir.path() + "\\victim.txt";
        ASSERT_TRUE(WriteFileWithDirs(Widen(victim), "the user's file"));
        const Text target = dir.path() + "\\x.exe";
        const Text part = target + ".part";
        bool made = true;
        if (c.there == There::EarlierBytes) made = WriteFileWithDirs(Widen(part), "earlier");
        if (c.there == There::HardLink) made = CreateHardLinkW(Widen(part).c_str(), Widen(victim).c_str(), nullptr);
        if (c.there == There::Folder) made = CreateDirectoryW(Widen(part).c_str(), nullptr);
        ASSERT_TRUE(made);
        StagedFile staged;
        uint64_t kept = 99;
        ASSERT_EQ(staged.OpenNamed(Widen(target), Widen(part), FileAccess::Inherited, kept), c.opens);
        if (c.opens) {
            EXPECT_EQ(kept, c.kept.size());
            Text back;
            ASSERT_TRUE(staged.ReadBack([&](const char* data, size_t size) { back.append(data, size); }));
            EXPECT_EQ(back, c.kept);
            ASSERT_TRUE(staged.Write(" and more", 9));
            ASSERT_TRUE(staged.Commit());
            EXPECT_EQ(Read(target), c.kept + " and more");
            EXPECT_FALSE(FileExists(Widen(part)));
        }
        EXPECT_EQ(Read(victim), "the user's file");
    }
}

}  // namespace
