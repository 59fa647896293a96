#include <gtest/gtest.h>

#include "update/fake_files.h"
#include "update/self_replace.h"

namespace {

const Text kExe = "C:\\My Tools\\tool.exe";
const Text kNew = kExe + ".new";
const Text kBak = kExe + ".bak";
const Bytes kOldBuild = "old build \x01\x02";
const Bytes kNewBuild = Bytes("new build \0 with a NUL", 22);

struct Harness {
    FakeFiles fs;
    std::vector<Text> started;
    int exits = 0;
    bool holdsInstance = true;       // the running program's single-instance hold
    std::vector<bool> heldAtStarts;  // the hold at each attempt to start the new build

    Harness() { fs.files[kExe] = FakeFile{kOldBuild, true}; }

    ReplacementSystem System() {
        ReplacementSystem s;
        s.WriteFileFlushed = [this](const Text& p, const Bytes& c) { return fs.Write(p, c); };
        s.FileHolds = [this](const Text& p, const Bytes& c) { return fs.files.count(p) && fs.ContentOf(p) == c; };
        s.FileExists = [this](const Text& p) { return fs.Exists(p); };
        s.RemoveFile = [this](const Text& p) { return fs.Delete(p); };
        s.RenameFile = [this](const Text& f, const Text& t) { return fs.Rename(f, t); };
        s.CopyFileOver = [this](const Text& f, const Text& t) { return fs.Copy(f, t); };
        s.StartProcess = [this](const Text& p) {
            heldAtStarts.push_back(holdsInstance);
            if (fs.Fails("start", p)) return false;
            started.push_back(p);
            return true;
        };
        s.ExitProgram = [this] { ++exits; };
        s.ReleaseInstance = [this] { holdsInstance = false; };
        s.RetakeInstance = [this] { holdsInstance = true; };
        return s;
    }
};

struct ReplaceCase {
    const char* name;
    void (*arrange)(FakeFiles&);
    bool succeeds;
};

// Each case fails (or detours around) one step of the replacement.
const ReplaceCase kCases[] = {
    {"every step works", [](FakeFiles&) {}, true},
    {"an earlier .bak is replaced", [](FakeFiles& fs) { fs.files[kBak] = FakeFile{"older build"}; }, true},
    {"staged write fails half-way", [](FakeFiles& fs) { fs.failing.insert("write " + kNew); }, false},
    {"staged write silently short", [](FakeFiles& fs) { fs.shortWrites.insert(kNew); }, false},
    {".bak is a directory", [](FakeFiles& fs) { fs.directories.insert(kBak); }, false},
    {".bak cannot be deleted",
     [](FakeFiles& fs) {
         fs.files[kBak] = FakeFile{"older build"};
         fs.failing.insert("delete " + kBak);
     },
     false},
    {"exe rename refused, copy and delete work",
     [](FakeFiles& fs) {
         fs.files[kExe].runningImage = false;  // e.g. not actually running from this file
         fs.failing.insert("rename " + kExe);
     },
     true},
    {"exe rename refused, copy refused",
     [](FakeFiles& fs) {
         fs.failing.insert("rename " + kExe);
         fs.failing.insert("copy " + kExe);
     },
     false},
    // The running image can be copied but not deleted: the copy is undone.
    {"exe rename refused, running exe cannot be deleted", [](FakeFiles& fs) { fs.failing.insert("rename " + kExe); },
     false},
    {"staged rename refused, copy works", [](FakeFiles& fs) { fs.failing.insert("rename " + kNew); }, true},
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
};

TEST(ReplaceSelfAndRestart, AlwaysLeavesARunnableExeUnderItsName) {
    for (const ReplaceCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.arrange(h.fs);
        const bool replaced = ReplaceSelfAndRestart(kExe, kNewBuild, h.System());

        EXPECT_EQ(replaced, c.succeeds);
        EXPECT_FALSE(h.fs.Exists(kNew)) << "the staged file is never left behind";
        for (bool held : h.heldAtStarts) EXPECT_FALSE(held) << "the new build met the old one's instance hold";
        EXPECT_EQ(h.holdsInstance, !c.succeeds) << "a program that goes on running keeps its hold";
        ASSERT_TRUE(h.fs.files.count(kExe)) << "no exe under its own name";
        if (c.succeeds) {
            EXPECT_EQ(h.fs.ContentOf(kExe), kNewBuild);
            EXPECT_EQ(h.fs.ContentOf(kBak), kOldBuild);
            EXPECT_EQ(h.started, std::vector<Text>{kExe});
            EXPECT_EQ(h.exits, 1);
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
        return true;
    };
    EXPECT_TRUE(ReplaceSelfAndRestart(kExe, kNewBuild, s));
    EXPECT_EQ(exeWhenStarted, kNewBuild);
}

TEST(ReplaceSelfAndRestart, SecondUpdateReplacesTheBak) {
    Harness h;
    ASSERT_TRUE(ReplaceSelfAndRestart(kExe, kNewBuild, h.System()));
    // The new build now runs from the exe; the old process is gone.
    h.fs.files[kExe].runningImage = true;
    h.fs.files[kBak].runningImage = false;
    ASSERT_TRUE(ReplaceSelfAndRestart(kExe, "third build", h.System()));
    EXPECT_EQ(h.fs.ContentOf(kExe), "third build");
    EXPECT_EQ(h.fs.ContentOf(kBak), kNewBuild);
}

}  // namespace
