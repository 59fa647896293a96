#include <gtest/gtest.h>

#include "update/fake_files.h"
#include "update/self_replace.h"

namespace {

const Text kExe = "C:\\My Tools\\tool.exe";
const Text kNew = kExe + ".new";  // the double's name for the staged file
const Text kBak = kExe + ".bak";
const Bytes kOldBuild = "old build \x01\x02";
const Bytes kNewBuild = Bytes("new build \0 with a NUL", 22);

struct Harness {
    FakeFiles fs;
    std::vector<Text> started;
    int exits = 0;
    bool holdsInstance = true;       // the running program's single-instance hold
    std::vector<bool> heldAtStarts;  // the hold at each attempt to start the new build
    NewBuildStart startResult = NewBuildStart::Running;  // how a start that is not refused goes
    bool ending = false;             // the program's end has begun: no swap may start
    int swapsOpen = 0;               // exe swaps entered and not yet left
    int swapsEntered = 0;
    bool stagedFlushed = false;
    // The room on the disk, before the staging and once it was tried.
    uint64_t freeBefore = UINT64_MAX, freeAfter = UINT64_MAX;
    bool stagingTried = false;

    Harness() { fs.files[kExe] = FakeFile{kOldBuild, true}; }

    ReplacementSystem System() {
        ReplacementSystem s;
        s.StageBuild = [this](const Text& exe, const Bytes& c) {
            stagingTried = true;
            stagedFlushed = false;
            return fs.Write(exe + ".new", c);
        };
        s.FlushStaged = [this] {
            if (!fs.files.count(kNew) || fs.Fails("flush", kNew)) return false;
            return stagedFlushed = true;
        };
        s.FreeBytes = [this](const Text& exe) {
            EXPECT_EQ(exe, kExe);
            return stagingTried ? freeAfter : freeBefore;
        };
        s.StagedHolds = [this](const Bytes& c) { return fs.files.count(kNew) && fs.ContentOf(kNew) == c; };
        s.CommitStaged = [this](const Text& exe) {
            const bool moved = fs.Rename(kNew, exe);
            if (!moved) fs.files.erase(kNew);  // a failed commit leaves nothing staged
            return moved;
        };
        s.DiscardStaged = [this] { fs.files.erase(kNew); };
        s.FileExists = [this](const Text& p) { return fs.Exists(p); };
        s.RemoveFile = [this](const Text& p) { return fs.Delete(p); };
        s.MakeWritable = [this](const Text& p) { return fs.MakeWritable(p); };
        s.RenameFile = [this](const Text& f, const Text& t) { return fs.Rename(f, t); };
        s.ReplaceFile = [this](const Text& f, const Text& t) { return fs.Replace(f, t); };
        s.CopyFileOver = [this](const Text& f, const Text& t) { return fs.Copy(f, t); };
        s.StartProcess = [this](const Text& p) {
            heldAtStarts.push_back(holdsInstance);
            if (fs.Fails("start", p)) return NewBuildStart::NotStarted;
            started.push_back(p);
            return startResult;
        };
        s.ExitProgram = [this] { ++exits; };
        s.ReleaseInstance = [this] { holdsInstance = false; };
        s.RetakeInstance = [this] { holdsInstance = true; };
        s.EnterSwap = [this] {
            if (ending) return false;
            ++swapsOpen;
            ++swapsEntered;
            return true;
        };
        s.LeaveSwap = [this] { --swapsOpen; };
        return s;
    }
};

struct ReplaceCase {
    const char* name;
    void (*arrange)(FakeFiles&);
    bool succeeds;
    // A failed replacement whose rollback could not put the previous build
    // back: the new build, whole and verified, stays under the exe's name.
    bool keepsNewBuild = false;
};

// Each case fails (or detours around) one step of the replacement.
const ReplaceCase kCases[] = {
    {"every step works", [](FakeFiles&) {}, true},
    {"an earlier .bak is replaced", [](FakeFiles& fs) { fs.files[kBak] = FakeFile{"older build"}; }, true},
    // A read-only exe keeps its attribute when it is moved aside, so the next
    // update finds a read-only .bak.
    {"a read-only .bak is made writable and replaced",
     [](FakeFiles& fs) { fs.files[kBak] = FakeFile{"older build", false, true}; }, true},
    {"a read-only exe is moved aside", [](FakeFiles& fs) { fs.files[kExe].readOnly = true; }, true},
    {".bak is a directory, and so cannot be made writable", [](FakeFiles& fs) { fs.directories.insert(kBak); },
     false},
    {"staged write fails half-way", [](FakeFiles& fs) { fs.failing.insert("write " + kNew); }, false},
    {"staged write silently short", [](FakeFiles& fs) { fs.shortWrites.insert(kNew); }, false},
    {".bak cannot be deleted",
     [](FakeFiles& fs) {
         fs.files[kBak] = FakeFile{"older build"};
         fs.failing.insert("delete " + kBak);
     },
     false},
    // No copy stands in for a refused rename: a copy into a name would write
    // through whatever another user planted there.
    {"exe rename refused, though a copy and delete would work",
     [](FakeFiles& fs) {
         fs.files[kExe].runningImage = false;  // e.g. not actually running from this file
         fs.failing.insert("rename " + kExe);
     },
     false},
    {"exe rename refused, copy refused",
     [](FakeFiles& fs) {
         fs.failing.insert("rename " + kExe);
         fs.failing.insert("copy " + kExe);
     },
     false},
    // The running image can be copied but not deleted: the copy is undone.
    {"exe rename refused, running exe cannot be deleted", [](FakeFiles& fs) { fs.failing.insert("rename " + kExe); },
     false},
    {"staged rename refused, though a copy would work", [](FakeFiles& fs) { fs.failing.insert("rename " + kNew); },
     false},
    {"staged rename and copy refused",
     [](FakeFiles& fs) {
         fs.failing.insert("rename " + kNew);
         fs.failing.insert("copy " + kNew);
     },
     false},
    {"staged rename refused, copy breaks off half-way",
     [](FakeFiles& fs) {
         fs.failing.insert("rename " + kNew);
         fs.partialCopies.insert(kNew);
     },
     false},
    {"new build cannot be started", [](FakeFiles& fs) { fs.failing.insert("start " + kExe); }, false},
    {"start fails and the rename back is refused",
     [](FakeFiles& fs) {
         fs.failing.insert("start " + kExe);
         fs.failing.insert("rename " + kBak);
     },
     false},
    // What an antivirus program holding both files would do: the previous
    // build can neither be renamed nor copied back, so the new one stays.
    {"start fails and the previous build cannot be put back at all",
     [](FakeFiles& fs) {
         fs.failing.insert("start " + kExe);
         fs.failing.insert("rename " + kBak);
         fs.failing.insert("copy " + kBak);
     },
     false, true},
};

TEST(ReplaceSelfAndRestart, AlwaysLeavesARunnableExeUnderItsName) {
    for (const ReplaceCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.arrange(h.fs);
        Text whyNot;
        const bool replaced = ReplaceSelfAndRestart(kExe, kNewBuild, h.System(), &whyNot);

        EXPECT_EQ(replaced, c.succeeds);
        EXPECT_EQ(whyNot.empty(), c.succeeds) << "a failure says which step failed: " << whyNot;
        EXPECT_FALSE(h.fs.Exists(kNew)) << "the staged file is never left behind";
        for (bool held : h.heldAtStarts) EXPECT_FALSE(held) << "the new build met the old one's instance hold";
        EXPECT_EQ(h.holdsInstance, !c.succeeds) << "a program that goes on running keeps its hold";
        ASSERT_TRUE(h.fs.files.count(kExe)) << "no exe under its own name";
        if (c.succeeds) {
            EXPECT_EQ(h.fs.ContentOf(kExe), kNewBuild);
            EXPECT_EQ(h.fs.ContentOf(kBak), kOldBuild);
            EXPECT_EQ(h.started, std::vector<Text>{kExe});
            EXPECT_EQ(h.exits, 1);
        } else if (c.keepsNewBuild) {
            EXPECT_EQ(h.fs.ContentOf(kExe), kNewBuild);
            EXPECT_EQ(h.fs.ContentOf(kBak), kOldBuild) << "the previous build is kept beside it";
            EXPECT_NE(whyNot.find("could not be put back"), Text::npos) << whyNot;
            EXPECT_EQ(h.exits, 0) << "a failed replacement must not end the program";
        } else {
            EXPECT_EQ(h.fs.ContentOf(kExe), kOldBuild);
            EXPECT_EQ(h.exits, 0) << "a failed replacement must not end the program";
        }
    }
}

TEST(ReplaceSelfAndRestart, StartsOnlyAfterTheNewBuildIsInPlace) {
    Harness h;
    ReplacementSystem s = h.System();
    Bytes exeWhenStarted;
    s.StartProcess = [&](const Text& p) {
        exeWhenStarted = h.fs.ContentOf(p);
        return NewBuildStart::Running;
    };
    EXPECT_TRUE(ReplaceSelfAndRestart(kExe, kNewBuild, s));
    EXPECT_EQ(exeWhenStarted, kNewBuild);
}

// A new build that cannot run is no reason to leave the user without one:
// whether it ends at once or never shows that it runs, the previous build
// goes back under the exe's name and the old program goes on, holding the
// instance again.
TEST(ReplaceSelfAndRestart, ANewBuildThatDoesNotRunIsRolledBack) {
    const struct {
        NewBuildStart result;
        const char* says;
    } cases[] = {
        {NewBuildStart::Ended, "ended before it showed that it runs"},
        {NewBuildStart::Silent, "gave no sign that it runs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        Harness h;
        h.fs.files[kBak] = FakeFile{"older build"};
        h.startResult = c.result;
        Text whyNot;
        EXPECT_FALSE(ReplaceSelfAndRestart(kExe, kNewBuild, h.System(), &whyNot));
        EXPECT_NE(whyNot.find(c.says), Text::npos) << whyNot;
        EXPECT_EQ(h.started, std::vector<Text>{kExe}) << "started once, never again";
        EXPECT_EQ(h.fs.ContentOf(kExe), kOldBuild);
        EXPECT_FALSE(h.fs.Exists(kBak)) << "the previous build went back to its name";
        EXPECT_FALSE(h.fs.Exists(kNew));
        EXPECT_TRUE(h.holdsInstance);
        EXPECT_EQ(h.exits, 0);
    }
}

TEST(ReplaceSelfAndRestart, SecondUpdateReplacesTheBak) {
    for (bool readOnlyExe : {false, true}) {
        SCOPED_TRACE(readOnlyExe ? "read-only exe" : "writable exe");
        Harness h;
        h.fs.files[kExe].readOnly = readOnlyExe;
        ASSERT_TRUE(ReplaceSelfAndRestart(kExe, kNewBuild, h.System()));
        EXPECT_EQ(h.fs.files[kBak].readOnly, readOnlyExe) << "the attribute moves with the file";
        // The new build now runs from the exe; the old process is gone.
        h.fs.files[kExe].runningImage = true;
        h.fs.files[kBak].runningImage = false;
        ASSERT_TRUE(ReplaceSelfAndRestart(kExe, "third build", h.System()));
        EXPECT_EQ(h.fs.ContentOf(kExe), "third build");
        EXPECT_EQ(h.fs.ContentOf(kBak), kNewBuild);
    }
}

// Whatever step fails, the exe's name is empty only inside an exe swap, which
// the end of the program waits for; starting the new build and ending the
// program happen outside it (a start waits for the new process, and the end
// would wait for a swap that its own thread holds).
TEST(ReplaceSelfAndRestart, TheExeNameIsEmptyOnlyInsideASwap) {
    for (const ReplaceCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.arrange(h.fs);
        ReplacementSystem s = h.System();
        int outsideWithoutExe = 0, startsInSwap = 0, exitsInSwap = 0;
        auto watch = [&] { outsideWithoutExe += h.swapsOpen == 0 && !h.fs.files.count(kExe); };
        const auto remove = s.RemoveFile;
        const auto rename = s.RenameFile;
        const auto copy = s.CopyFileOver;
        const auto commit = s.CommitStaged;
        const auto start = s.StartProcess;
        const auto exitProgram = s.ExitProgram;
        s.RemoveFile = [&](const Text& p) {
            const bool ok = remove(p);
            watch();
            return ok;
        };
        s.RenameFile = [&](const Text& f, const Text& t) {
            const bool ok = rename(f, t);
            watch();
            return ok;
        };
        s.CopyFileOver = [&](const Text& f, const Text& t) {
            const bool ok = copy(f, t);
            watch();
            return ok;
        };
        s.CommitStaged = [&](const Text& p) {
            const bool ok = commit(p);
            watch();
            return ok;
        };
        s.StartProcess = [&](const Text& p) {
            startsInSwap += h.swapsOpen;
            return start(p);
        };
        s.ExitProgram = [&] {
            exitsInSwap += h.swapsOpen;
            exitProgram();
        };
        ReplaceSelfAndRestart(kExe, kNewBuild, s);
        EXPECT_EQ(outsideWithoutExe, 0);
        EXPECT_EQ(startsInSwap + exitsInSwap, 0);
        EXPECT_EQ(h.swapsOpen, 0) << "every swap entered is left";
    }
}

// A crash or a power cut may come between any two steps. The new build is
// written, flushed to the disk and read back before the running exe leaves
// its name, and nothing comes between that move and the new build taking the
// name but the rename itself: the stretch without an exe under its name
// never waits for the disk to take the data.
TEST(ReplaceSelfAndRestart, TheNewBuildIsOnTheDiskBeforeTheExeLeavesItsName) {
    Harness h;
    ReplacementSystem s = h.System();
    std::vector<std::string> steps;
    const auto record = [&steps](const std::string& step) { steps.push_back(step); };
    const ReplacementSystem real = s;
    s.StageBuild = [&](const Text& p, const Bytes& c) { return record("stage"), real.StageBuild(p, c); };
    s.FlushStaged = [&] { return record("flush"), real.FlushStaged(); };
    s.StagedHolds = [&](const Bytes& c) {
        record(h.stagedFlushed ? "read back flushed" : "read back unflushed");
        return real.StagedHolds(c);
    };
    s.RenameFile = [&](const Text& f, const Text& t) {
        record(f == kExe ? (h.stagedFlushed ? "exe aside, build flushed" : "exe aside, build unflushed")
                         : "rename");
        return real.RenameFile(f, t);
    };
    s.CommitStaged = [&](const Text& p) { return record("commit"), real.CommitStaged(p); };
    s.StartProcess = [&](const Text& p) { return record("start"), real.StartProcess(p); };
    ASSERT_TRUE(ReplaceSelfAndRestart(kExe, kNewBuild, s));
    const std::vector<std::string> expected = {"stage", "flush", "read back flushed", "exe aside, build flushed",
                                               "commit", "start"};
    EXPECT_EQ(steps, expected);
}

// A disk without room for the new build, found before anything is written
// or when a write or the flush fails: the status says so (diskFull), nothing
// staged is left and the exe is never touched. A write that fails with room
// to spare is some other fault.
TEST(ReplaceSelfAndRestart, AFullDiskLeavesTheExeUntouched) {
    const uint64_t needed = kNewBuild.size() + kStagingMarginBytes;
    const struct {
        const char* name;
        uint64_t freeBefore, freeAfter;
        const char* failing;  // the staged file's failing step, if any
        bool replaced, diskFull;
        const char* says;
    } cases[] = {
        {"room enough", needed, needed, nullptr, true, false, ""},
        {"the system cannot say", UINT64_MAX, UINT64_MAX, nullptr, true, false, ""},
        {"no room before the staging", needed - 1, needed - 1, nullptr, false, true,
         "not enough free space on the disk to stage"},
        {"the disk fills during the write", needed, 10, "write", false, true, "after writing"},
        {"the disk fills before the flush", needed, 0, "flush", false, true, "after flushing"},
        {"a write fails with room to spare", needed, needed, "write", false, false, "cannot write the new build"},
        {"a flush fails with room to spare", needed, needed, "flush", false, false, "cannot flush the new build"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.freeBefore = c.freeBefore;
        h.freeAfter = c.freeAfter;
        if (c.failing) h.fs.failing.insert(std::string(c.failing) + " " + kNew);
        Text whyNot;
        bool diskFull = !c.diskFull;
        EXPECT_EQ(ReplaceSelfAndRestart(kExe, kNewBuild, h.System(), &whyNot, &diskFull), c.replaced);
        EXPECT_EQ(diskFull, c.diskFull);
        EXPECT_NE(whyNot.find(c.says), Text::npos) << whyNot;
        EXPECT_FALSE(h.fs.Exists(kNew)) << "nothing partial is left";
        if (c.diskFull) {
            EXPECT_NE(whyNot.find(kExe), Text::npos) << whyNot;
            EXPECT_NE(whyNot.find(NumberToText(static_cast<long long>(needed)) + " bytes needed"), Text::npos)
                << whyNot;
        }
        if (!c.replaced) {
            EXPECT_EQ(h.fs.ContentOf(kExe), kOldBuild);
            EXPECT_FALSE(h.fs.Exists(kBak)) << "the running exe was never moved";
            EXPECT_EQ(h.swapsEntered, 0);
        }
    }
}

// Once the program is ending, no swap starts: a staged build is dropped, and
// a new build that is in place but cannot be started stays (whole and
// verified) rather than begin a rollback that the end would cut short.
TEST(ReplaceSelfAndRestart, NoSwapStartsOnceTheProgramIsEnding) {
    Harness before;
    before.ending = true;
    EXPECT_FALSE(ReplaceSelfAndRestart(kExe, kNewBuild, before.System()));
    EXPECT_EQ(before.fs.ContentOf(kExe), kOldBuild);
    EXPECT_FALSE(before.fs.Exists(kNew));
    EXPECT_TRUE(before.started.empty());

    Harness during;
    during.fs.failing.insert("start " + kExe);
    ReplacementSystem s = during.System();
    auto start = s.StartProcess;
    s.StartProcess = [&](const Text& p) {
        during.ending = true;  // the window was closed while the start was tried
        return start(p);
    };
    EXPECT_FALSE(ReplaceSelfAndRestart(kExe, kNewBuild, s));
    EXPECT_EQ(during.fs.ContentOf(kExe), kNewBuild);
    EXPECT_EQ(during.fs.ContentOf(kBak), kOldBuild);
    EXPECT_EQ(during.swapsEntered, 1);
}

}  // namespace
