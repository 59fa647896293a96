#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "util/file_win.h"
#include "support/temp_dir_win.h"
#include "util/handle_win.h"

namespace {


Bytes Read(const Text& path) {
    Bytes b;
    EXPECT_TRUE(ReadWholeFile(path, b)) << path;
    return b;
}

TextList EntryNames(const Text& directory) {
    TextList names;
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW(Widen(directory + "\\*").c_str(), &data));
    if (!find) return names;
    do {
        const Text name = Narrow(data.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(find.Get(), &data));
    return names;
}

bool IsDir(const Text& path) {
    const DWORD a = GetFileAttributesW(Widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(WriteFileWithDirs, CreatesMissingLevelsUnderMixedSeparators) {
    TempDir dir("dadude-file-test");
    const Text path = dir.path() + "/files/deeper\\name.bin";
    ASSERT_TRUE(WriteFileWithDirs(path, Bytes("a\0b", 3)));
    EXPECT_TRUE(IsDir(dir.path() + "\\files\\deeper"));
    EXPECT_EQ(Read(dir.path() + "\\files\\deeper\\name.bin"), Bytes("a\0b", 3));
}

TEST(WriteFileWithDirs, EmptyContentTruncatesAndDoubleByteNamesSurvive) {
    TempDir dir("dadude-file-test");
    // "表" is 0xB1 0xED and "\x95\x5c" has a trail byte of "\": the name must stay intact.
    const Text path = dir.path() + "\\\xb1\xed\x95\x5c\\\x95\x5c.txt";
    ASSERT_TRUE(WriteFileWithDirs(path, "long old content"));
    ASSERT_TRUE(WriteFileWithDirs(path, Bytes()));
    EXPECT_EQ(Read(path), Bytes());
    EXPECT_TRUE(FileExists(path));
    // One level named by both characters: no directory was cut at the 0x5C trail byte.
    EXPECT_TRUE(IsDir(dir.path() + "\\\xb1\xed\x95\x5c"));
    EXPECT_EQ(EntryNames(dir.path()), TextList{"\xb1\xed\x95\x5c"});
}

TEST(WriteFileWithDirs, Refusals) {
    TempDir dir("dadude-file-test");
    ASSERT_TRUE(WriteFileWithDirs(dir.path() + "\\blocker", "x"));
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
    for (const auto& c : cases) EXPECT_FALSE(WriteFileWithDirs(c.path, "content")) << c.why;
    EXPECT_FALSE(FileExists("rel"));
}

TEST(EnsureDirectoryOf, CreatesOnceAndAgain) {
    TempDir dir("dadude-file-test");
    const Text target = dir.path() + "/ZTbak/";
    EXPECT_TRUE(EnsureDirectoryOf(target));
    EXPECT_TRUE(IsDir(dir.path() + "\\ZTbak"));
    EXPECT_TRUE(EnsureDirectoryOf(target));
    EXPECT_FALSE(EnsureDirectoryOf("ZTbak/"));
}

TEST(FileExists, ExactNamesOnly) {
    TempDir dir("dadude-file-test");
    ASSERT_TRUE(WriteFileWithDirs(dir.path() + "\\sub\\a.txt", "x"));
    ASSERT_TRUE(WriteFileWithDirs(dir.path() + "\\sub\\game1.exe", "x"));
    EXPECT_TRUE(FileExists(dir.path() + "\\sub\\a.txt"));
    EXPECT_TRUE(FileExists(dir.path() + "\\sub"));
    EXPECT_FALSE(FileExists(dir.path() + "\\sub\\"));  // a trailing separator never matches
    EXPECT_FALSE(FileExists(dir.path() + "\\sub\\b.txt"));
    EXPECT_FALSE(FileExists(""));
    // A name from the network is no pattern: none of these names an entry,
    // though a directory search would match each to a file above.
    const char* patterns[] = {"*", "*.*", "*.txt", "game?.exe", "gam*", "a.tx?", "?.txt",
                              "game1<", "game1.ex>", "game1\"exe", "a<"};
    for (const char* name : patterns) EXPECT_FALSE(FileExists(dir.path() + "\\sub\\" + name)) << name;
    EXPECT_FALSE(FileExists(dir.path() + "\\su?\\a.txt"));
}

TEST(WriteFileAtomically, ReplacesWholeAndLeavesNoTemporary) {
    TempDir dir("dadude-file-test");
    const Text path = dir.path() + "\\p\\file.exe";
    ASSERT_TRUE(WriteFileAtomically(path, "first"));
    ASSERT_TRUE(WriteFileAtomically(path, "second, longer"));
    EXPECT_EQ(Read(path), "second, longer");
    EXPECT_EQ(EntryNames(dir.path() + "\\p"), TextList{"file.exe"});
    // A directory where the file should go: refused, nothing left behind.
    ASSERT_TRUE(EnsureDirectoryOf(dir.path() + "\\q\\file.exe\\"));
    EXPECT_FALSE(WriteFileAtomically(dir.path() + "\\q\\file.exe", "x"));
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
        ASSERT_TRUE(WriteFileWithDirs(victim, "the user's file"));
        const Text target = dir.path() + "\\piece.bin";
        const std::wstring pid = DecimalW(GetCurrentProcessId());
        std::vector<std::wstring> planted = {Widen(target) + L"." + pid + L".part"};
        for (int k = 0; k < 64; ++k) planted.push_back(Widen(target) + L"." + pid + L"-" + DecimalW(k) + L".part");
        for (const std::wstring& name : planted) {
            ASSERT_TRUE(CreateHardLinkW(name.c_str(), Widen(victim).c_str(), nullptr));
        }
        StagedFile staged;
        const bool written = staged.Open(target) && staged.Write("new piece", 9) && staged.Commit(flush);
        EXPECT_EQ(Read(victim), "the user's file");
        if (written) {
            EXPECT_EQ(Read(target), "new piece");
        }
        EXPECT_TRUE(WriteFileAtomically(target, "whole") || !FileExists(target));
        EXPECT_EQ(Read(victim), "the user's file");
    }
}

// Only a real folder is held, and while it is held nobody can rename or
// delete it to put a link in its place; files are still made and renamed in
// it. (A link in the folder's place is refused too: the catalogue's
// end-to-end scenarios plant one, as Wine shows a host's symbolic link.)
TEST(HeldFolder, OnlyARealFolderWhichCannotBeReplacedWhileHeld) {
    TempDir dir("dadude-held-test");
    const Text folder = dir.path() + "\\目录";
    ASSERT_TRUE(EnsureDirectoryOf(folder + "\\x"));
    ASSERT_TRUE(WriteFileWithDirs(dir.path() + "\\file.txt", "x"));
    const std::pair<const char*, Text> refused[] = {
        {"missing", dir.path() + "\\missing"}, {"a file", dir.path() + "\\file.txt"}, {"empty", ""}};
    for (const auto& [why, path] : refused) {
        HeldFolder held;
        EXPECT_FALSE(held.Hold(path)) << why;
        EXPECT_FALSE(held.StillReal()) << why;
    }
    const std::wstring moved = Widen(dir.path() + "\\moved");
    {
        HeldFolder held;
        ASSERT_TRUE(held.Hold(folder));
        EXPECT_TRUE(held.StillReal());
        ASSERT_TRUE(WriteFileAtomically(folder + "\\程序.exe", "program"));
        EXPECT_EQ(Read(folder + "\\程序.exe"), "program");
        EXPECT_FALSE(MoveFileW(Widen(folder).c_str(), moved.c_str())) << "renamed while held";
        ASSERT_TRUE(DeleteFileW(Widen(folder + "\\程序.exe").c_str()));
        EXPECT_FALSE(RemoveDirectoryW(Widen(folder).c_str())) << "deleted, empty, while held";
    }
    EXPECT_TRUE(MoveFileW(Widen(folder).c_str(), moved.c_str())) << "renamed once let go";
}

TEST(RunDirectory, NamesThisProgram) {
    const Text dir = runDirectory();
    const Text name = executableName();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '\\');
    EXPECT_NE(name.find("tests.exe"), Text::npos) << name;
    EXPECT_TRUE(FileExists(dir + "\\" + name));
    EXPECT_EQ(executablePath(), dir + "\\" + name);
}

TEST(Encoding, Cp936RoundTripAndUtf8) {
    const Text gbk = "\xbc\xec\xb2\xe9\xb8\xfc\xd0\xc2";  // 检查更新
    EXPECT_EQ(Widen(gbk), L"\u68c0\u67e5\u66f4\u65b0");
    EXPECT_EQ(Narrow(Widen(gbk)), gbk);
    EXPECT_EQ(Utf8ToCp936("\xe6\xa3\x80\xe6\x9f\xa5\xe6\x9b\xb4\xe6\x96\xb0"), gbk);
    EXPECT_EQ(Utf8ToCp936(""), "");
}

// A close policy that counts, to prove each handle closes exactly once.
int closes = 0;
struct CountingTraits {
    using Type = int;
    static Type Empty() { return -1; }
    static void Close(Type) { ++closes; }
};
using Counted = UniqueHandle<CountingTraits>;

TEST(UniqueHandle, ClosesOnceAcrossMoveAndReset) {
    closes = 0;
    {
        Counted a(3);
        Counted b(std::move(a));
        EXPECT_FALSE(a.Valid());
        Counted c;
        c = std::move(b);
        EXPECT_EQ(closes, 0);
        c.Reset(4);  // closes 3
        EXPECT_EQ(closes, 1);
        c = Counted(5);  // closes 4
        EXPECT_EQ(closes, 2);
        const int raw = c.Release();
        EXPECT_EQ(raw, 5);
    }
    EXPECT_EQ(closes, 2);  // the released one is not closed, the empty ones neither
}

}  // namespace
