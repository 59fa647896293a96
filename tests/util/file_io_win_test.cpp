// Reading and writing whole files, making folders, and renames that wait
// out another program's hold, under CP936 names and names outside it.
#include <gtest/gtest.h>
#include <windows.h>

#include "support/file_checks_win.h"
#include "support/temp_dir_win.h"
#include "util/access_list_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/held_folder_win.h"
#include "util/staged_file_win.h"
#include "util/volume_win.h"

namespace {

bool IsDir(const Text& path) {
    const DWORD a = GetFileAttributesW(Widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(WriteFileWithDirs, CreatesMissingLevelsUnderMixedSeparators) {
    TempDir dir("dadude-file-test");
    const Text path = dir.path() + "/files/deeper\\name.bin";
    ASSERT_TRUE(WriteFileWithDirs(Widen(path), Bytes("a\0b", 3)));
    EXPECT_TRUE(IsDir(dir.path() + "\\files\\deeper"));
    EXPECT_EQ(Read(dir.path() + "\\files\\deeper\\name.bin"), Bytes("a\0b", 3));
}

TEST(WriteFileWithDirs, EmptyContentTruncatesAndDoubleByteNamesSurvive) {
    TempDir dir("dadude-file-test");
    // "表" is 0xB1 0xED and "\x95\x5c" has a trail byte of "\": the name must stay intact.
    const Text path = dir.path() + "\\\xb1\xed\x95\x5c\\\x95\x5c.txt";
    ASSERT_TRUE(WriteFileWithDirs(Widen(path), "long old content"));
    ASSERT_TRUE(WriteFileWithDirs(Widen(path), Bytes()));
    EXPECT_EQ(Read(path), Bytes());
    EXPECT_TRUE(FileExists(Widen(path)));
    // One level named by both characters: no directory was cut at the 0x5C trail byte.
    EXPECT_TRUE(IsDir(dir.path() + "\\\xb1\xed\x95\x5c"));
    EXPECT_EQ(EntryNames(dir.path()), TextList{"\xb1\xed\x95\x5c"});
}

TEST(WriteFileWithDirs, Refusals) {
    TempDir dir("dadude-file-test");
    ASSERT_TRUE(WriteFileWithDirs(Widen(dir.path() + "\\blocker"), "x"));
    const struct {
        Text path;
        const char* why;
    } cases[] = {
        {"name.bin", "no directory part"},
        {"rel\\dir\\name.bin", "relative directory"},
        {"", "empty"},
        {dir.path() + "\\blocker\\name.bin", "the directory is a file"},
        {dir.path() + "\\", "the path is a directory"},
    };
    for (const auto& c : cases) EXPECT_FALSE(WriteFileWithDirs(Widen(c.path), "content")) << c.why;
    EXPECT_FALSE(FileExists(Widen("rel")));
}

TEST(EnsureDirectoryOf, CreatesOnceAndAgain) {
    TempDir dir("dadude-file-test");
    const Text target = dir.path() + "/ZTbak/";
    EXPECT_TRUE(EnsureDirectoryOf(Widen(target)));
    EXPECT_TRUE(IsDir(dir.path() + "\\ZTbak"));
    EXPECT_TRUE(EnsureDirectoryOf(Widen(target)));
    EXPECT_FALSE(EnsureDirectoryOf(Widen("ZTbak/")));
}

TEST(FileExists, ExactNamesOnly) {
    TempDir dir("dadude-file-test");
    ASSERT_TRUE(WriteFileWithDirs(Widen(dir.path() + "\\sub\\a.txt"), "x"));
    ASSERT_TRUE(WriteFileWithDirs(Widen(dir.path() + "\\sub\\game1.exe"), "x"));
    EXPECT_TRUE(FileExists(Widen(dir.path() + "\\sub\\a.txt")));
    EXPECT_TRUE(FileExists(Widen(dir.path() + "\\sub")));
    EXPECT_FALSE(FileExists(Widen(dir.path() + "\\sub\\")));  // a trailing separator never matches
    EXPECT_FALSE(FileExists(Widen(dir.path() + "\\sub\\b.txt")));
    EXPECT_FALSE(FileExists(Widen("")));
    // A name from the network is no pattern: none of these names an entry,
    // though a directory search would match each to a file above.
    const char* patterns[] = {"*", "*.*", "*.txt", "game?.exe", "gam*", "a.tx?", "?.txt",
                              "game1<", "game1.ex>", "game1\"exe", "a<"};
    for (const char* name : patterns) EXPECT_FALSE(FileExists(Widen(dir.path() + "\\sub\\" + name))) << name;
    EXPECT_FALSE(FileExists(Widen(dir.path() + "\\su?\\a.txt")));
}

// A folder whose name code page 936 cannot write (kNotCp936): every file
// function takes the path as the system gave it, and the narrowed text
// names nothing.
class WideFolder {
public:
    WideFolder() : path_(Widen(dir_.path()) + L"\\" + kNotCp936) { CreateDirectoryW(path_.c_str(), nullptr); }
    const std::wstring& path() const { return path_; }

private:
    TempDir dir_{"dadude-wide"};
    std::wstring path_;
};

TEST(WidePaths, EveryFileFunctionReachesAFolderNamedOutsideCp936) {
    WideFolder folder;
    ASSERT_FALSE(WritableInCp936(kNotCp936));
    const std::wstring base = folder.path();
    const std::wstring file = base + L"\\sub/" + kNotCp936 + L".bin";
    ASSERT_TRUE(WriteFileWithDirs(file, "a"));
    EXPECT_TRUE(FileExists(base + L"\\sub\\" + kNotCp936 + L".bin"));
    EXPECT_FALSE(FileExists(Widen(Narrow(base + L"\\sub\\" + kNotCp936 + L".bin")))) << "the narrowed path names it";
    ASSERT_TRUE(WriteFileAtomically(file, "whole"));
    Bytes content;
    ASSERT_TRUE(ReadWholeFile(file, content));
    EXPECT_EQ(content, "whole");
    bool tooLarge = false;
    EXPECT_FALSE(ReadFileUpTo(file, 4, content, &tooLarge));
    EXPECT_TRUE(tooLarge);
    const std::wstring moved = base + L"\\" + kNotCp936 + L".moved";
    ASSERT_TRUE(MoveFileWhileBusy(file, moved, 0));
    EXPECT_FALSE(FileExists(file));
    ASSERT_TRUE(EnsureDirectoryOf(base + L"\\deep\\" + kNotCp936 + L"\\x"));
    EXPECT_TRUE(FileExists(base + L"\\deep\\" + kNotCp936));

    StagedFile staged;
    const std::wstring program = base + L"\\deep\\" + kNotCp936 + L"\\p.exe";
    ASSERT_TRUE(staged.Open(program, FileAccess::ProgramFile));
    ASSERT_TRUE(staged.Write("MZ", 2));
    ASSERT_TRUE(staged.Commit());
    FileStamp stamp;
    EXPECT_TRUE(ProgramFileInstalled(program, &stamp));
    EXPECT_TRUE(static_cast<bool>(OpenStampedForReading(program, stamp)));

    std::vector<HeldFolder> held;
    ASSERT_TRUE(HoldFolderChain(base, program, held));
    EXPECT_EQ(held.size(), 3u) << "the folder, deep and the one below it";
    EXPECT_TRUE(AllStillReal(held));
    std::vector<HeldFolder> made;
    EXPECT_TRUE(HoldFolderChain(base + L"\\", base + L"\\new\\" + kNotCp936 + L"\\f", made, true));
    EXPECT_TRUE(FileExists(base + L"\\new\\" + kNotCp936));
    HeldFolder one;
    EXPECT_TRUE(one.Hold(base));
    EXPECT_FALSE(one.Hold(Widen(Narrow(base))));
}



// What an antivirus program does to a new file it scans: holds it open
// without any sharing for a while, from another thread, then lets it go.
class BriefHolder {
public:
    BriefHolder(const Text& path, DWORD holdMs)
        : file_(CreateFileW(Widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr)),
          holdMs_(holdMs),
          thread_(file_ != INVALID_HANDLE_VALUE ? CreateThread(nullptr, 0, &BriefHolder::LetGoLater, this, 0, nullptr)
                                                : nullptr) {}
    ~BriefHolder() {
        if (thread_) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        } else if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);
        }
    }
    BriefHolder(const BriefHolder&) = delete;
    BriefHolder& operator=(const BriefHolder&) = delete;
    bool holding() const { return thread_ != nullptr; }

private:
    static DWORD WINAPI LetGoLater(void* self) {
        auto* holder = static_cast<BriefHolder*>(self);
        Sleep(holder->holdMs_);
        CloseHandle(holder->file_);
        return 0;
    }
    HANDLE file_;
    DWORD holdMs_;
    HANDLE thread_;
};

// Each rename meets a file held without sharing: held for 2 s it succeeds
// once the holder lets go; held past the cap (short here) it fails cleanly,
// with every file as it was.
TEST(BusyFiles, RenamesWaitOutABriefHoldAndGiveUpAtTheCap) {
    enum class Op { MoveHeldSource, ReplaceHeldTarget, CommitOverHeldTarget };
    const struct {
        const char* name;
        Op op;
        DWORD holdMs;
        unsigned capMs;
        bool succeeds;
    } cases[] = {
        {"move, source held 2 s", Op::MoveHeldSource, 2000, kBusyWaitCapMs, true},
        {"move, source held past the cap", Op::MoveHeldSource, 1000, 300, false},
        {"replacing move, target held 2 s", Op::ReplaceHeldTarget, 2000, kBusyWaitCapMs, true},
        {"replacing move, target held past the cap", Op::ReplaceHeldTarget, 1000, 300, false},
        {"staged commit, target held 2 s", Op::CommitOverHeldTarget, 2000, kBusyWaitCapMs, true},
        {"staged commit, target held past the cap", Op::CommitOverHeldTarget, 1000, 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("dadude-busy-test");
        const Text from = dir.path() + "\\new.exe", to = dir.path() + "\\tool.exe";
        if (c.op != Op::CommitOverHeldTarget) {
            ASSERT_TRUE(WriteFileWithDirs(Widen(from), "new build"));
        }
        if (c.op != Op::MoveHeldSource) {
            ASSERT_TRUE(WriteFileWithDirs(Widen(to), "old build"));
        }
        StagedFile staged;
        if (c.op == Op::CommitOverHeldTarget) {
            ASSERT_TRUE(staged.Open(Widen(to)));
            ASSERT_TRUE(staged.Write("new build", 9));
        }
        const ULONGLONG start = GetTickCount64();
        bool done = false;
        {
            BriefHolder holder(c.op == Op::MoveHeldSource ? from : to, c.holdMs);
            ASSERT_TRUE(holder.holding());
            switch (c.op) {
            case Op::MoveHeldSource: done = MoveFileWhileBusy(Widen(from), Widen(to), MOVEFILE_WRITE_THROUGH, c.capMs); break;
            case Op::ReplaceHeldTarget:
                done = MoveFileWhileBusy(Widen(from), Widen(to), MOVEFILE_REPLACE_EXISTING, c.capMs);
                break;
            case Op::CommitOverHeldTarget: done = staged.Commit(true, c.capMs); break;
            }
            const ULONGLONG took = GetTickCount64() - start;
            if (c.succeeds) {
                EXPECT_GE(took, c.holdMs - 100) << "it went through while the file was held";
            } else {
                EXPECT_LT(took, c.holdMs) << "it gave up at the cap, not when the holder let go";
            }
        }
        EXPECT_EQ(done, c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(Read(to), "new build");
            EXPECT_EQ(EntryNames(dir.path()), TextList{"tool.exe"});
        } else if (c.op == Op::MoveHeldSource) {
            EXPECT_EQ(EntryNames(dir.path()), TextList{"new.exe"});
        } else {
            EXPECT_EQ(Read(to), "old build");
            const TextList left = c.op == Op::ReplaceHeldTarget ? TextList{"new.exe", "tool.exe"} : TextList{"tool.exe"};
            EXPECT_EQ(EntryNames(dir.path()), left) << "a failed commit leaves no temporary file";
        }
    }
}

// A target still held after the waits (an exe that a process runs) keeps
// the staged file open for a later try, which puts it in place once the
// target is free; the program's end removes one that never got there.
TEST(BusyFiles, CommitUnlessBusyKeepsTheStagedFileForALaterTry) {
    TempDir dir("dadude-busy-test");
    const Text to = dir.path() + "\\tool.exe", other = dir.path() + "\\other.exe";
    ASSERT_TRUE(WriteFileWithDirs(Widen(to), "old build"));
    ASSERT_TRUE(WriteFileWithDirs(Widen(other), "old other"));
    StagedFile staged, never;
    ASSERT_TRUE(staged.Open(Widen(to)) && staged.Write("new build", 9));
    ASSERT_TRUE(never.Open(Widen(other)) && never.Write("new other", 9));
    {
        BriefHolder holder(to, 1000);
        BriefHolder otherHolder(other, 1000);
        ASSERT_TRUE(holder.holding() && otherHolder.holding());
        EXPECT_EQ(staged.CommitUnlessBusy(true, 200), StagedFile::Outcome::Busy);
        EXPECT_EQ(never.CommitUnlessBusy(true, 200), StagedFile::Outcome::Busy);
        EXPECT_EQ(EntryNames(dir.path()).size(), 4u) << "both temporary files are kept";
    }
    EXPECT_EQ(staged.CommitUnlessBusy(true, 200), StagedFile::Outcome::Done);
    EXPECT_EQ(Read(to), "new build");
    DiscardStagedFiles();  // the program's end
    EXPECT_EQ(never.CommitUnlessBusy(true, 200), StagedFile::Outcome::Failed);
    EXPECT_EQ(Read(other), "old other");
    EXPECT_EQ(EntryNames(dir.path()), (TextList{"other.exe", "tool.exe"})) << "no temporary file left";
}

// Only a hold is waited out: a refusal for any other reason (a file already
// under the name of a rename that never replaces, a missing source, a
// directory in the target's place) fails at once.
TEST(BusyFiles, OtherRefusalsAreNotRetried) {
    TempDir dir("dadude-busy-test");
    const Text from = dir.path() + "\\a", to = dir.path() + "\\b", folder = dir.path() + "\\d";
    ASSERT_TRUE(WriteFileWithDirs(Widen(from), "a"));
    ASSERT_TRUE(WriteFileWithDirs(Widen(to), "b"));
    ASSERT_TRUE(CreateDirectoryW(Widen(folder).c_str(), nullptr));
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(MoveFileWhileBusy(Widen(from), Widen(to), 0, kBusyWaitCapMs));
    EXPECT_FALSE(MoveFileWhileBusy(Widen(dir.path() + "\\missing"), Widen(to), MOVEFILE_REPLACE_EXISTING, kBusyWaitCapMs));
    EXPECT_FALSE(MoveFileWhileBusy(Widen(from), Widen(folder), MOVEFILE_REPLACE_EXISTING, kBusyWaitCapMs));
    EXPECT_FALSE(WriteFileAtomically(Widen(folder), "x"));
    EXPECT_LT(GetTickCount64() - start, 1000u);
}

}  // namespace
