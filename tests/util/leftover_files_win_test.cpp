// Removing what an earlier run left: only plain files of one name that
// meet the rule, through handles that follow no link.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>

#include "support/file_checks_win.h"
#include "support/temp_dir_win.h"
#include "util/access_list_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/handle_win.h"
#include "util/leftover_files_win.h"

namespace {

// Leftovers are removed by age, and only plain files of one name.
TEST(RemoveFileOlderThan, OnlyOldPlainFilesOfOneName) {
    TempDir dir("dadude-file-test");
    const Text file = dir.path() + "\\a.part", linked = dir.path() + "\\b.part", other = dir.path() + "\\c.txt";
    const Text folder = dir.path() + "\\d.part";
    ASSERT_TRUE(WriteFileWithDirs(Widen(file), "x"));
    ASSERT_TRUE(WriteFileWithDirs(Widen(other), "y"));
    ASSERT_TRUE(CreateHardLinkW(Widen(linked).c_str(), Widen(other).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(Widen(folder).c_str(), nullptr));
    EXPECT_FALSE(RemoveFileOlderThan(Widen(file), 3600)) << "written a moment ago";
    EXPECT_TRUE(FileExists(Widen(file)));
    EXPECT_FALSE(RemoveFileOlderThan(Widen(linked), 0)) << "a second name";
    EXPECT_FALSE(RemoveFileOlderThan(Widen(folder), 0)) << "a folder";
    EXPECT_FALSE(RemoveFileOlderThan(Widen(dir.path() + "\\missing.part"), 0));
    EXPECT_TRUE(RemoveFileOlderThan(Widen(file), 0));
    EXPECT_FALSE(FileExists(Widen(file)));
    EXPECT_TRUE(FileExists(Widen(linked)) && FileExists(Widen(other)) && FileExists(Widen(folder)));
}

// A staging cut off by a crash or a kill leaves its file; the next one of
// the same target removes it, and nothing else: not a staging still open,
// not a file under a staging name that others may write (so that another
// user could have put it there), not another name.
TEST(RemoveLeftoverStagedFiles, OnlyWhatACutOffStagingLeft) {
    TempDir dir("dadude-file-test");
    const Text target = dir.path() + "\\DAdude.exe";
    const Text cutOff = target + ".0123456789abcdef.part", open = target + ".fedcba9876543210.part";
    const Text everyones = target + ".00000000000000aa.part";
    const TextList others = {target + ".0123.part", target + ".0123456789abcdeg.part", target + ".new",
                             dir.path() + "\\Other.exe.0123456789abcdef.part"};
    const auto make = [](const Text& path) {
        PSECURITY_DESCRIPTOR sd = NewProgramFileDescriptor();
        SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
        FileHandle file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        LocalFree(sd);
        DWORD written = 0;
        return file && WriteFile(file.Get(), "x", 1, &written, nullptr);
    };
    ASSERT_TRUE(make(cutOff));
    ASSERT_TRUE(make(everyones));
    ASSERT_TRUE(SetList(everyones, "D:(A;;FA;;;WD)"));
    for (const Text& path : others) ASSERT_TRUE(make(path));
    FileHandle held(CreateFileW(Widen(open).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);

    RemoveLeftoverStagedFiles(Widen(target));
    EXPECT_FALSE(FileExists(Widen(cutOff))) << "the cut-off staging is removed";
    EXPECT_TRUE(FileExists(Widen(open))) << "a staging still open stays";
    EXPECT_TRUE(FileExists(Widen(everyones))) << "a file others may write stays";
    for (const Text& path : others) EXPECT_TRUE(FileExists(Widen(path))) << path;
}

}  // namespace

namespace {

// Sets the file's last-write time to now plus offsetSeconds (negative: in
// the past).
bool WrittenAt(const Text& path, long long offsetSeconds) {
    FileHandle file(CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER at;
    at.LowPart = now.dwLowDateTime;
    at.HighPart = now.dwHighDateTime;
    at.QuadPart += offsetSeconds * 10000000LL;
    FILETIME written{at.LowPart, at.HighPart};
    return file && SetFileTime(file.Get(), nullptr, nullptr, &written);
}

// The age is asked only where the rule sets one, and a time ahead of the
// clock is never old: a cut-off staging goes whatever its time, a partial
// download only once it is old enough.
TEST(LeftoverRule, TheAgeCountsOnlyWhereTheRuleSetsOne) {
    const long long day = 24 * 60 * 60;
    const struct {
        const char* why;
        long long writtenAgo;  // seconds before now; negative: ahead of the clock
        std::optional<uint64_t> olderThan;
        bool removed;
    } cases[] = {
        {"two days old, a day asked", 2 * day, uint64_t(day), true},
        {"two days old, three asked", 2 * day, uint64_t(3 * day), false},
        {"an hour ahead, any age asked", -3600, uint64_t(0), false},
        {"an hour ahead, no age asked", -3600, std::nullopt, true},
        {"just written, no age asked", 0, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir("dadude-leftover-test");
        const Text path = dir.path() + "\\x.exe.part";
        ASSERT_TRUE(WriteFileWithDirs(Widen(path), "x"));
        ASSERT_TRUE(WrittenAt(path, -c.writtenAgo));
        LeftoverRule rule;
        rule.olderThanSeconds = c.olderThan;
        EXPECT_EQ(RemoveLeftoverFile(Widen(path), rule), c.removed);
        EXPECT_EQ(FileExists(Widen(path)), !c.removed);
        if (c.olderThan) {
            // The partial downloads' rule asks the same.
            ASSERT_TRUE(WriteFileWithDirs(Widen(path), "x") && WrittenAt(path, -c.writtenAgo));
            EXPECT_EQ(RemoveFileOlderThan(Widen(path), *c.olderThan), c.removed);
        }
    }
}

// A folder search takes what matches, at most the limit, all of it found
// before anything goes, and names each file removed.
TEST(RemoveLeftovers, WhatMatchesUpToTheLimit) {
    const struct {
        size_t limit;
        size_t removed;
    } cases[] = {{0, 0}, {2, 2}, {static_cast<size_t>(-1), 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        TempDir dir("dadude-leftover-test");
        const TextList parts = {"a.1.part", "a.2.part", "a.3.part"};
        for (const Text& name : parts) ASSERT_TRUE(WriteFileWithDirs(Widen(dir.path() + "\\" + name), "x"));
        ASSERT_TRUE(WriteFileWithDirs(Widen(dir.path() + "\\a.keep"), "x"));
        const auto plainPart = [](const WIN32_FIND_DATAW& data) {
            const std::wstring name = data.cFileName;
            return !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name.size() > 5 && name.compare(name.size() - 5, 5, L".part") == 0;
        };
        TextList told;
        RemoveLeftovers(Widen(dir.path() + "\\a.*"), plainPart, c.limit, LeftoverRule(),
                        [&](const std::wstring& name) { told.push_back(Narrow(name)); });
        EXPECT_EQ(told.size(), c.removed);
        for (const Text& name : parts) {
            const bool gone = std::find(told.begin(), told.end(), name) != told.end();
            EXPECT_EQ(FileExists(Widen(dir.path() + "\\" + name)), !gone) << name;
        }
        EXPECT_TRUE(FileExists(Widen(dir.path() + "\\a.keep")));
    }
}

}  // namespace
