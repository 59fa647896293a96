#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include "runtime/runtime_win.h"
#include "support/temp_dir_win.h"
#include "update/self_replace_win.h"
#include "util/access_list_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/program_place_win.h"

namespace {

// A directory name with a space and double-byte characters (CP936 "更新 测试").
const Text kSpacedName = "dadude-\xB8\xFC\xD0\xC2 \xB2\xE2\xCA\xD4";


TEST(WindowsReplacementSystem, FileOperations) {
    TempDir dir(kSpacedName);
    ReplacementSystem s = WindowsReplacementSystem(ProgramPlace::Of(Widen(dir.path() + "\\tool.exe")));
    const Text a = dir.path() + "\\a.exe", b = dir.path() + "\\b.exe", d = dir.path() + "\\d.exe";
    const Bytes withNul("x\0y", 3);

    const uint64_t free = s.FreeBytes(a);
    EXPECT_GT(free, 0u);
    EXPECT_NE(free, UINT64_MAX) << "the room on the exe's disk is read";
    ASSERT_TRUE(s.StageBuild(a, withNul));
    EXPECT_TRUE(s.FlushStaged());
    EXPECT_TRUE(s.StagedHolds(withNul));
    EXPECT_FALSE(s.StagedHolds("x")) << "a shorter content";
    EXPECT_FALSE(s.FileExists(a)) << "staged, not yet in place";
    ASSERT_TRUE(s.CommitStaged(a));
    EXPECT_EQ(Content(a), withNul);
    EXPECT_TRUE(ProgramFileInstalled(Widen(a))) << "the staged build gets the program files' access list";
    ASSERT_TRUE(s.StageBuild(b, "dropped"));
    s.DiscardStaged();
    EXPECT_FALSE(s.FileExists(b));
    ASSERT_TRUE(WriteFileWithDirs(Widen(b), "b"));
    EXPECT_FALSE(s.RenameFile(a, b)) << "a rename never replaces a file";
    // A copy never writes into what holds the target's name: here a second
    // name of a file of the user's.
    const Text victim = dir.path() + "\\victim.txt";
    ASSERT_TRUE(WriteFileWithDirs(Widen(victim), "the user's file"));
    ASSERT_TRUE(s.RemoveFile(b));
    ASSERT_TRUE(CreateHardLinkW(Widen(b).c_str(), Widen(victim).c_str(), nullptr));
    EXPECT_TRUE(s.CopyFileOver(a, b));
    EXPECT_EQ(Content(b), withNul);
    EXPECT_EQ(Content(victim), "the user's file");
    EXPECT_TRUE(s.RemoveFile(b));
    EXPECT_TRUE(s.RenameFile(a, b));
    EXPECT_FALSE(s.FileExists(a));
    EXPECT_TRUE(s.FileExists(b));
    ASSERT_TRUE(CreateDirectoryW(Widen(d).c_str(), nullptr));
    EXPECT_FALSE(s.RemoveFile(d)) << "a directory is not deleted as a file";
    // The rollback's way back takes the place of the file under the name.
    const Text c = dir.path() + "\\c.exe";
    ASSERT_TRUE(WriteFileWithDirs(Widen(c), "the previous build"));
    EXPECT_TRUE(s.ReplaceFile(c, b));
    EXPECT_EQ(Content(b), "the previous build");
    EXPECT_FALSE(s.FileExists(c));
}

Text CopyOfSystemProgram(const char* name, const Text& to) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring from = std::wstring(system) + L"\\" + Widen(name);
    return CopyFileW(from.c_str(), Widen(to).c_str(), FALSE) ? to : Text();
}

TEST(WindowsReplacementSystem, StartsAProgramInAPathWithSpaces) {
    TempDir dir(kSpacedName);
    const auto never = [] { return false; };
    const Text program = CopyOfSystemProgram("hostname.exe", dir.path() + "\\host name.exe");
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(StartAndAwaitRunning(Widen(program), never, 30000), NewBuildStart::Ended)
        << "it started, and ended without the sign";
    // With only "other.exe" there, the bare path "other name.exe" read as a
    // command line would start it with "name.exe" as argument; the
    // application name prevents that.
    ASSERT_FALSE(CopyOfSystemProgram("hostname.exe", dir.path() + "\\other.exe").empty());
    EXPECT_EQ(StartAndAwaitRunning(Widen(dir.path() + "\\other name.exe"), never, 30000), NewBuildStart::NotStarted);
}

// The three ways a start can go once there is a process: the sign (looked
// at before anything else, so a quick program that shows it counts), an end
// without it, and silence, after which the program is stopped and its file
// is free to be replaced.
TEST(WindowsReplacementSystem, WaitsBoundedForTheNewBuildToRun) {
    TempDir dir(kSpacedName);
    const Text quick = CopyOfSystemProgram("hostname.exe", dir.path() + "\\quick.exe");
    ASSERT_FALSE(quick.empty());
    EXPECT_EQ(StartAndAwaitRunning(Widen(quick), [] { return true; }, 30000), NewBuildStart::Running);

    // A program that shows a window and stays: it never gives the sign.
    const Text staying = CopyOfSystemProgram("notepad.exe", dir.path() + "\\staying.exe");
    ASSERT_FALSE(staying.empty());
    int looks = 0;
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(StartAndAwaitRunning(Widen(staying), [&] { return ++looks, false; }, 1500), NewBuildStart::Silent);
    const ULONGLONG waited = GetTickCount64() - before;
    EXPECT_GE(waited, 1400u);
    EXPECT_LT(waited, 15000u);
    EXPECT_GE(looks, 5) << "the sign is looked for all along the wait";
    EXPECT_TRUE(DeleteFileW(Widen(staying).c_str())) << "the silent program was ended, so its file is free";
}

// The replacement over the real file system, with the start recorded
// instead of carried out.
struct Replacement {
    TempDir dir{kSpacedName};
    Text exe = dir.path() + "\\tool.exe";
    std::vector<Text> started;
    int exits = 0;

    Text whyNot;

    bool Run(const Bytes& build) {
        ReplacementSystem s = WindowsReplacementSystem(ProgramPlace::Of(Widen(dir.path() + "\\tool.exe")));
        s.StartProcess = [this](const Text& p) {
            started.push_back(p);
            return NewBuildStart::Running;
        };
        s.ExitProgram = [this] { ++exits; };
        whyNot.clear();
        return ReplaceSelfAndRestart(exe, build, s, &whyNot);
    }
};

bool IsReadOnly(const Text& path) {
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

void SetReadOnly(const Text& path) {
    ASSERT_TRUE(SetFileAttributesW(Widen(path).c_str(), FILE_ATTRIBUTE_READONLY));
}

void MakeDirectoryWithAFile(const Text& path) {
    ASSERT_TRUE(CreateDirectoryW(Widen(path).c_str(), nullptr));
    ASSERT_TRUE(WriteFileWithDirs(Widen(path + "\\keep"), "a file of the user's"));
}

// Local obstacles over the real file system: a read-only exe (whose .bak the
// next update finds read-only), a read-only .bak, and directories where the
// staged or the previous build would go. An update either goes through twice
// in a row, or stops with the running build in place, the obstacle untouched
// and the step named.
TEST(WindowsReplacementSystem, LocalObstacles) {
    struct Case {
        const char* name;
        void (*arrange)(const Text& exe);
        const char* why;  // nullptr: both updates go through
    };
    const Case cases[] = {
        {"read-only exe", [](const Text& exe) { SetReadOnly(exe); }, nullptr},
        {"read-only .bak",
         [](const Text& exe) {
             ASSERT_TRUE(WriteFileWithDirs(Widen(exe + ".bak"), "older"));
             SetReadOnly(exe + ".bak");
         },
         nullptr},
        {".bak is a directory", [](const Text& exe) { MakeDirectoryWithAFile(exe + ".bak"); }, "cannot remove "},
        // The staged build never takes a fixed name that someone could fill
        // first: whatever is there as ".new" plays no part and stays.
        {"a .new planted first", [](const Text& exe) { MakeDirectoryWithAFile(exe + ".new"); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Replacement r;
        ASSERT_TRUE(WriteFileWithDirs(Widen(r.exe), "old"));
        c.arrange(r.exe);
        if (c.why) {
            EXPECT_FALSE(r.Run("new"));
            EXPECT_NE(r.whyNot.find(c.why), Text::npos) << r.whyNot;
            EXPECT_EQ(Content(r.exe), "old");
            EXPECT_TRUE(r.started.empty());
            EXPECT_EQ(r.exits, 0);
            // The directory in the way is left as it was.
            EXPECT_EQ(Content(r.exe + ".bak\\keep"), "a file of the user's");
            continue;
        }
        ASSERT_TRUE(r.Run("new")) << r.whyNot;
        EXPECT_EQ(Content(r.exe), "new");
        EXPECT_EQ(Content(r.exe + ".bak"), "old");
        ASSERT_TRUE(r.Run("third")) << r.whyNot;
        EXPECT_EQ(Content(r.exe), "third");
        EXPECT_EQ(Content(r.exe + ".bak"), "new");
        const bool planted = FileExists(Widen(r.exe + ".new\\keep"));
        EXPECT_EQ(planted, Text(c.name).find(".new") != Text::npos) << "the planted .new stays, nothing else is made";
        EXPECT_EQ(EntryNames(r.dir.path()).size(), planted ? 3u : 2u) << "no staged file left";
        EXPECT_EQ(r.exits, 2);
        SetFileAttributesW(Widen(r.exe + ".bak").c_str(), FILE_ATTRIBUTE_NORMAL);  // for the clean-up
    }
}

// Only a plain file of one name has its attribute cleared: never a
// directory, nor a file that has a second name elsewhere.
TEST(WindowsReplacementSystem, MakeWritableTouchesOnlyAPlainFileOfOneName) {
    TempDir dir(kSpacedName);
    const ReplacementSystem s = WindowsReplacementSystem(ProgramPlace::Of(Widen(dir.path() + "\\tool.exe")));
    const Text plain = dir.path() + "\\plain", linked = dir.path() + "\\linked", other = dir.path() + "\\other";
    const Text folder = dir.path() + "\\folder";
    ASSERT_TRUE(WriteFileWithDirs(Widen(plain), "p"));
    ASSERT_TRUE(WriteFileWithDirs(Widen(other), "o"));
    ASSERT_TRUE(CreateHardLinkW(Widen(linked).c_str(), Widen(other).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(Widen(folder).c_str(), nullptr));
    for (const Text& path : {plain, other, folder}) SetFileAttributesW(Widen(path).c_str(), FILE_ATTRIBUTE_READONLY);

    EXPECT_TRUE(s.MakeWritable(plain));
    EXPECT_FALSE(IsReadOnly(plain));
    EXPECT_TRUE(s.RemoveFile(plain));
    EXPECT_FALSE(s.MakeWritable(linked));
    EXPECT_TRUE(IsReadOnly(other)) << "the attribute belongs to the other name too";
    EXPECT_FALSE(s.MakeWritable(folder));  // (Wine keeps no read-only attribute on a directory)
    EXPECT_FALSE(s.MakeWritable(dir.path() + "\\missing"));
    for (const Text& path : {other, folder}) SetFileAttributesW(Widen(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsReplacementSystem, ReplacesAndKeepsThePreviousBuild) {
    Replacement r;
    ASSERT_TRUE(WriteFileWithDirs(Widen(r.exe), "old"));
    ASSERT_TRUE(r.Run("new"));
    EXPECT_EQ(Content(r.exe), "new");
    EXPECT_EQ(Content(r.exe + ".bak"), "old");
    EXPECT_EQ(EntryNames(r.dir.path()).size(), 2u) << "no staged file left";
    EXPECT_TRUE(ProgramFileInstalled(Widen(r.exe))) << "the new build has the program files' access list";
    EXPECT_EQ(r.started, std::vector<Text>{r.exe});
    EXPECT_EQ(r.exits, 1);

    ASSERT_TRUE(r.Run("third"));
    EXPECT_EQ(Content(r.exe), "third");
    EXPECT_EQ(Content(r.exe + ".bak"), "new");
}

// A folder and an exe name that code page 936 cannot write: the replacement
// names them by narrowed texts, and every step reaches the exact files.
TEST(WindowsReplacementSystem, ReplacesInAFolderNamedOutsideCp936) {
    TempDir dir(kSpacedName);
    const std::wstring folder = Widen(dir.path()) + L"\\Zo\u00EB \uD55C\uAD6D\uC5B4";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const ProgramPlace place = ProgramPlace::Of(folder + L"\\Zo\u00EB.exe");
    for (const Bytes& build : {Bytes("new"), Bytes("third")}) {
        SCOPED_TRACE(build);
        const Bytes old = build == "new" ? "old" : "new";
        if (build == "new") {
            ASSERT_TRUE(WriteFileWithDirs(place.exePath(), old));
        }
        ReplacementSystem s = WindowsReplacementSystem(place);
        std::vector<std::wstring> started;
        s.StartProcess = [&](const Text& p) {
            started.push_back(place.ExactPath(p));
            return NewBuildStart::Running;
        };
        s.ExitProgram = [] {};
        Text whyNot;
        ASSERT_TRUE(ReplaceSelfAndRestart(place.exePathText(), build, s, &whyNot)) << whyNot;
        Bytes content;
        EXPECT_TRUE(ReadWholeFile(place.exePath(), content) && content == build) << content;
        EXPECT_TRUE(ReadWholeFile(place.exePath() + L".bak", content) && content == old) << content;
        EXPECT_EQ(started, std::vector<std::wstring>{place.exePath()});
    }
}

TEST(WindowsReplacementSystem, BakDirectoryStopsTheReplacement) {
    Replacement r;
    ASSERT_TRUE(WriteFileWithDirs(Widen(r.exe), "old"));
    ASSERT_TRUE(CreateDirectoryW(Widen(r.exe + ".bak").c_str(), nullptr));
    EXPECT_FALSE(r.Run("new"));
    EXPECT_EQ(Content(r.exe), "old");
    EXPECT_FALSE(FileExists(Widen(r.exe + ".new")));
    EXPECT_TRUE(r.started.empty());
    EXPECT_EQ(r.exits, 0);
}

// The program's own instance event, held as the first activation holds it:
// the new build must find it free when it starts, and a build that cannot
// start leaves the running program holding it again.
TEST(WindowsReplacementSystem, NewBuildStartsWithTheInstanceEventFree) {
    const Text name = "DAdude replace test " + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(HoldInstanceEvent(name));
    for (bool starts : {false, true}) {
        SCOPED_TRACE(starts ? "the new build starts" : "the new build cannot start");
        TempDir dir(kSpacedName);
        const Text exe = dir.path() + "\\tool.exe";
        ASSERT_TRUE(WriteFileWithDirs(Widen(exe), "old"));
        ReplacementSystem s = WindowsReplacementSystem(ProgramPlace::Of(Widen(exe)));
        std::vector<bool> freeAtStarts;
        s.StartProcess = [&](const Text&) {
            freeAtStarts.push_back(static_cast<bool>(CreateInstanceEvent(name)));  // closed again at once
            return starts ? NewBuildStart::Running : NewBuildStart::NotStarted;
        };
        s.ExitProgram = [] {};
        EXPECT_EQ(ReplaceSelfAndRestart(exe, "new", s), starts);
        EXPECT_EQ(freeAtStarts, std::vector<bool>{true}) << "a new build started while the old one held the event";
        EXPECT_EQ(static_cast<bool>(CreateInstanceEvent(name)), starts) << "the hold is back exactly when the program goes on";
    }
    ReleaseInstanceEvent();
}

}  // namespace
