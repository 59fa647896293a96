/*
 * Exercises shortcut creation on Windows in a per-process temporary folder: CreateShortcut writes
 * links, which are read back through the shell link object and as raw bytes. ReadShortcut works
 * through COM, so the fixture initialises COM in SetUp and releases it in TearDown after deleting
 * the folder's files. The tests check the resolved target, the stored show command, empty
 * arguments and working directory, and that an existing link is overwritten. They also check that
 * anything else under the link's name is left exactly as it was.
 */
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "catalogue/shortcut_win.h"
#include "support/temp_dir_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/handle_win.h"

namespace {

// What ReadShortcut recovered; ok turns true only once the link file has loaded, otherwise the
// fields stay empty or 0.
struct ShortcutReadBack {
    bool ok = false;
    std::wstring target;
    int showCommand = 0;
    std::wstring arguments;
    std::wstring workingDirectory;
};

ShortcutReadBack ReadShortcut(const std::wstring& path) {
    ShortcutReadBack result;
    ComPtr<IShellLinkW> link;
    // Each failing COM step returns at once with ok still false.
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.Put()))))
        return result;
    ComPtr<IPersistFile> file;
    if (FAILED(link.Get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Put())))) return result;
    if (FAILED(file.Get()->Load(path.c_str(), STGM_READ))) return result;
    wchar_t buffer[MAX_PATH] = {};
    // The target as the shell resolves it: from the item list, which holds
    // the full UTF-16 name (the link's plain path field is an ANSI copy).
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(link.Get()->GetIDList(&items)) && items) {
        if (SHGetPathFromIDListW(items, buffer)) result.target = buffer;
        CoTaskMemFree(items);
    }
    link.Get()->GetShowCmd(&result.showCommand);
    // The buffer is cleared before each getter so one that writes nothing yields an empty string,
    // not the previous field.
    buffer[0] = 0;
    link.Get()->GetArguments(buffer, MAX_PATH);
    result.arguments = buffer;
    buffer[0] = 0;
    link.Get()->GetWorkingDirectory(buffer, MAX_PATH);
    result.workingDirectory = buffer;
    result.ok = true;
    return result;
}

class ShortcutTest : public ::testing::Test {
protected:
    // The folder name carries the process id, so concurrent test processes get separate folders;
    // its trailing backslash lets file names be appended directly.
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder = std::wstring(temp) + L"dadude-shortcut-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    // Deletes every file found in the folder, then the folder itself, which RemoveDirectoryW
    // removes only once it is empty.
    void TearDown() override {
        WIN32_FIND_DATAW data;
        FindHandle find(FindFirstFileW((folder + L"*").c_str(), &data));
        if (find) {
            do {
                DeleteFileW((folder + data.cFileName).c_str());
            } while (FindNextFileW(find.Get(), &data));
        }
        // The search handle is closed before the folder is removed.
        find.Reset();
        RemoveDirectoryW(folder.c_str());
        CoUninitialize();
    }
    std::wstring folder;
};

TEST_F(ShortcutTest, PointsAtTheProgramShownNormallyAndResolvesBack) {
    // A double-byte product name whose second byte is 0x5C, and a name with a
    // dot, which still gets ".lnk".
    const Text targets[] = {Narrow(folder) + "嘰淺.exe", Narrow(folder) + "p.exe"};
    for (const Text& t : targets) ASSERT_TRUE(WriteFileWithDirs(Widen(t), "MZ"));
    const Text names[] = {"嘰淺工具", "产品 v1.2"};
    const std::wstring expectedFiles[] = {Widen("嘰淺工具.lnk"), Widen("产品 v1.2.lnk")};
    // Each name's shortcut file must be the name plus ".lnk", even when the name already has a
    // dot, and must resolve back to its target.
    for (int i = 0; i < 2; ++i) {
        const std::wstring path = folder + Widen(ShortcutFileName(names[i]));
        EXPECT_EQ(path, folder + expectedFiles[i]);
        ASSERT_TRUE(CreateShortcut(path, targets[i])) << i;
        const ShortcutReadBack back = ReadShortcut(path);
        ASSERT_TRUE(back.ok) << i;
        EXPECT_EQ(back.target, Widen(targets[i]));
        // The stored show command: the header field at byte 60 of the file.
        Bytes raw;
        ASSERT_TRUE(ReadWholeFile(path, raw));
        // Bytes 60 to 63 must exist: the show command's low byte must be SW_SHOW and the three
        // bytes after it zero.
        ASSERT_GT(raw.size(), 64u);
        EXPECT_EQ(static_cast<unsigned char>(raw[60]), SW_SHOW);
        EXPECT_EQ(raw.substr(61, 3), Text(3, '\0'));
        EXPECT_EQ(back.arguments, L"");
        EXPECT_EQ(back.workingDirectory, L"");
    }
}

TEST_F(ShortcutTest, OverwritesAnExistingShortcut) {
    const std::wstring path = folder + L"p.lnk";
    ASSERT_TRUE(CreateShortcut(path, "C:\\RArade\\old.exe"));
    ASSERT_TRUE(CreateShortcut(path, "C:\\RArade\\new.exe"));
    EXPECT_EQ(ReadShortcut(path).target, L"C:\\RArade\\new.exe");
}

// What is at a path: the bytes of a file, or that it is a directory.
struct Entry {
    bool directory = false;
    Bytes content;
    // Two entries match when both are directories, or both are files with equal bytes.
    bool operator==(const Entry& o) const { return directory == o.directory && content == o.content; }
};

// gtest calls this to print an Entry in failure messages, showing at most its first 16 bytes.
void PrintTo(const Entry& e, std::ostream* os) {
    if (e.directory)
        *os << "a directory";
    else
        *os << "a file of " << e.content.size() << " bytes starting " << ::testing::PrintToString(e.content.substr(0, 16));
}

// A directory's content stays empty; for anything else the bytes at the path are read.
Entry Look(const Text& path) {
    Entry e;
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    e.directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!e.directory) ReadWholeFile(Widen(path), e.content);
    return e;
}

// The shortcut for a product named like the user's document must land beside it, leaving the
// document's bytes unchanged.
TEST_F(ShortcutTest, AProductNamedLikeTheUsersFileLeavesThatFileAlone) {
    TempDir desktop("dadude-desktop");
    const Text document = desktop.path() + "\\thesis.docx";
    ASSERT_TRUE(WriteFileWithDirs(Widen(document), "four years of work"));
    const Text target = desktop.path() + "\\p.exe";
    ASSERT_TRUE(WriteFileWithDirs(Widen(target), "MZ"));
    const std::wstring path = Widen(desktop.path() + "\\" + ShortcutFileName("thesis.docx"));
    ASSERT_TRUE(CreateShortcut(path, target));
    EXPECT_EQ(Look(document).content, "four years of work");
    EXPECT_EQ(ReadShortcut(path).target, Widen(target));
}

TEST_F(ShortcutTest, ReplacesOnlyAShellLink) {
    TempDir desktop("dadude-desktop");
    const Text target = "C:\\RArade\\new.exe";
    // Whatever the user keeps under the shortcut's name that is not a link stays.
    const struct {
        const char* name;
        Bytes content;  // empty with directory: a folder of that name
        bool directory;
    } kept[] = {
        {"notes.lnk", "my notes", false},
        {"empty.lnk", "", false},
        {"short.lnk", Bytes("\x4c\0\0\0\x01\x14\x02", 7), false},  // a link's start, cut short
        {"folder.lnk", "", true},
    };
    for (const auto& k : kept) {
        const Text path = desktop.path() + "\\" + k.name;
        if (k.directory)
            ASSERT_TRUE(EnsureDirectoryOf(Widen(path + "\\")));
        else
            ASSERT_TRUE(WriteFileWithDirs(Widen(path), k.content));
        const Entry before = Look(path);
        // CreateShortcut must refuse a plain file, an empty file, a cut-short link start or a
        // folder under the link's name, and the entry must compare equal afterwards.
        EXPECT_FALSE(CreateShortcut(Widen(path), target)) << k.name;
        EXPECT_EQ(Look(path), before) << k.name;
    }
    // A shell link there is replaced: OverwritesAnExistingShortcut.
}

TEST_F(ShortcutTest, UnwritableFolderFails) {
    // CreateShortcut creates no missing folder and reports failure.
    EXPECT_FALSE(CreateShortcut(folder + L"missing\\p.lnk", "C:\\RArade\\p.exe"));
}

// DesktopFolder must give an existing directory whose path ends in a backslash.
TEST(DesktopFolder, IsAnExistingDirectoryWithTrailingBackslash) {
    const std::wstring desktop = DesktopFolder();
    ASSERT_FALSE(desktop.empty());
    EXPECT_EQ(desktop.back(), L'\\');
    const DWORD attributes = GetFileAttributesW(desktop.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
