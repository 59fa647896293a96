// The recursive deletion: what it removes, what it must leave (dot-named
// entries, read-only files, whatever a link points at).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/temp_dir_win.h"
#include "tools/delete_tree_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/handle_win.h"

namespace {

void MakeFile(const Text& path) { ASSERT_TRUE(WriteFileWithDirs(Widen(path), "x")) << path; }
bool Exists(const Text& path) { return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(DeleteDirectoryTree, RemovesTheTreeButKeepsDotNamedEntries) {
    TempDir temp("dadude-tools");
    const Text root = temp.path() + "\\\xBB\xBA\xB4\xE6";  // "缓存"
    MakeFile(root + "\\a\\b\\c.txt");
    MakeFile(root + "\\x.txt");
    MakeFile(root + "\\keep\\.settings");
    MakeFile(root + "\\.hidden\\y.txt");

    EXPECT_FALSE(DeleteDirectoryTree(Widen(root + "\\")));  // the dot-named entries hold it
    EXPECT_FALSE(Exists(root + "\\a"));
    EXPECT_FALSE(Exists(root + "\\x.txt"));
    EXPECT_TRUE(Exists(root + "\\keep\\.settings"));
    EXPECT_TRUE(Exists(root + "\\.hidden\\y.txt"));

    DeleteFileW(Widen(root + "\\keep\\.settings").c_str());
    DeleteFileW(Widen(root + "\\.hidden\\y.txt").c_str());
    RemoveDirectoryW(Widen(root + "\\.hidden").c_str());
    EXPECT_TRUE(DeleteDirectoryTree(Widen(root + "\\")));
    EXPECT_FALSE(Exists(root));
}

TEST(DeleteDirectoryTree, MissingFolderFileAndRootsAreRefused) {
    TempDir temp("dadude-tools");
    MakeFile(temp.path() + "\\file.txt");
    EXPECT_FALSE(DeleteDirectoryTree(Widen(temp.path() + "\\missing\\")));
    EXPECT_FALSE(DeleteDirectoryTree(Widen(temp.path() + "\\file.txt")));
    EXPECT_TRUE(Exists(temp.path() + "\\file.txt"));
    EXPECT_FALSE(DeleteDirectoryTree(L""));
    EXPECT_FALSE(DeleteDirectoryTree(L"  "));
}

TEST(DeleteDirectoryTree, ReadOnlyFileStays) {
    TempDir temp("dadude-tools");
    const Text root = temp.path() + "\\cache";
    MakeFile(root + "\\locked.dat");
    MakeFile(root + "\\plain.dat");
    SetFileAttributesW(Widen(root + "\\locked.dat").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(DeleteDirectoryTree(Widen(root)));
    EXPECT_TRUE(Exists(root + "\\locked.dat"));
    EXPECT_FALSE(Exists(root + "\\plain.dat"));
    SetFileAttributesW(Widen(root + "\\locked.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Under Wine the links that count are the host's: Windows symbolic links
// and junctions cannot be made there, but a Unix symbolic link inside the
// prefix's drive is listed as a reparse point. The host's programs are
// started through the Z: drive, which maps the host's root.

// The host's path for path, quoted; "" when not under Wine.
std::wstring HostPath(const Text& path) {
    using UnixName = char*(CDECL*)(const WCHAR*);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName ? unixName(Widen(path).c_str()) : nullptr;
    if (!name) return std::wstring();
    const std::string text(name);
    HeapFree(GetProcessHeap(), 0, name);
    return L"\"" + std::wstring(text.begin(), text.end()) + L"\"";  // the temp folder's path is ASCII
}

// Runs "/bin/<program> <arguments>" on the host, then waits until isDone
// says so: the process handle may be signalled before the program has run.
template <typename Done>
bool RunOnHost(const std::wstring& program, std::wstring arguments, Done isDone) {
    std::wstring command = program + L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW((L"Z:\\bin\\" + program).c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    KernelHandle processHandle(process.hProcess);
    KernelHandle threadHandle(process.hThread);
    WaitForSingleObject(process.hProcess, 10000);
    for (int i = 0; i < 100 && !isDone(); ++i) Sleep(50);
    return isDone();
}

// The Unix links a test made, removed again before its temp folder goes
// (the folder's removal cannot remove them and would follow them).
class HostLinks {
public:
    HostLinks() = default;
    HostLinks(const HostLinks&) = delete;
    HostLinks& operator=(const HostLinks&) = delete;
    ~HostLinks() {
        for (const Text& link : links_) RunOnHost(L"rm", L"-f " + HostPath(link), [&] { return !IsLink(Widen(link)); });
    }

    bool Make(const Text& link, const Text& target) {
        const std::wstring from = HostPath(link);
        const std::wstring to = HostPath(target);
        if (from.empty() || to.empty()) return false;  // not under Wine
        links_.push_back(link);
        return RunOnHost(L"ln", L"-s " + to + L" " + from, [&] { return IsLink(Widen(link)); });
    }

private:
    std::vector<Text> links_;
};

// A directory link to target at link, or false when this system cannot make
// one. (Wine 8's CreateSymbolicLinkW answers TRUE and makes nothing.)
bool MakeDirectoryLink(HostLinks& hostLinks, const Text& link, const Text& target) {
    if (CreateSymbolicLinkW(Widen(link).c_str(), Widen(target).c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        IsLink(Widen(link)))
        return true;
    return hostLinks.Make(link, target);
}

// True when a handle opened on the link without following it is the link
// itself. Wine 8 follows every link whatever the flags say, so a link can
// be told from its folder there only by its listing, and cannot be removed
// as a link.
bool LinkOpensAsItself(const Text& link) {
    FileHandle handle(CreateFileW(Widen(link).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    return handle && GetFileInformationByHandle(handle.Get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(DeleteDirectoryTree, LinksAreRemovedNotFollowed) {
    TempDir temp("dadude-tools");
    HostLinks hostLinks;
    const Text outside = temp.path() + "\\outside";
    MakeFile(outside + "\\precious.txt");
    const Text root = temp.path() + "\\cache";
    MakeFile(root + "\\x.txt");
    if (!MakeDirectoryLink(hostLinks, root + "\\escape", outside)) GTEST_SKIP() << "no directory links on this system";
    const bool removable = LinkOpensAsItself(root + "\\escape");

    // A link inside the tree goes as a link.
    EXPECT_EQ(DeleteDirectoryTree(Widen(root)), removable);
    EXPECT_EQ(Exists(root), !removable);
    EXPECT_TRUE(Exists(outside + "\\precious.txt"));
    EXPECT_FALSE(Exists(root + "\\x.txt"));

    // The folder itself being a link: only the link goes.
    const Text linkedRoot = temp.path() + "\\linked-cache";
    ASSERT_TRUE(MakeDirectoryLink(hostLinks, linkedRoot, outside));
    EXPECT_EQ(DeleteDirectoryTree(Widen(linkedRoot + "\\")), removable);
    EXPECT_EQ(Exists(linkedRoot), !removable);
    EXPECT_TRUE(Exists(outside + "\\precious.txt"));
}

// Wherever a link sits in the tree, the folder it points at keeps its
// files and is not removed itself, not even when it is empty.
TEST(DeleteDirectoryTree, FolderBehindALinkStays) {
    const struct {
        const char* link;     // relative to the temp folder
        const char* deleted;  // the tree handed to the deletion
        bool outsideEmpty;
    } cases[] = {
        {"cache\\escape", "cache", false},
        {"cache\\escape", "cache", true},
        {"cache\\a\\b\\escape", "cache", false},
        {"cache\\a\\b\\escape", "cache", true},
        {"cache", "cache\\", false},
        {"cache", "cache\\", true},
    };
    for (const auto& c : cases) {
        TempDir temp("dadude-tools");
        HostLinks hostLinks;
        const Text outside = temp.path() + "\\outside";
        ASSERT_TRUE(EnsureDirectoryOf(Widen(outside + "\\")));
        if (!c.outsideEmpty) MakeFile(outside + "\\sub\\precious.txt");
        const Text link = temp.path() + "\\" + c.link;
        ASSERT_TRUE(EnsureDirectoryOf(Widen(link)));
        if (Text(c.link) != "cache") MakeFile(temp.path() + "\\cache\\x.txt");
        if (!MakeDirectoryLink(hostLinks, link, outside)) {
            GTEST_SKIP() << "no directory links on this system";
        }

        DeleteDirectoryTree(Widen(temp.path() + "\\" + c.deleted));
        EXPECT_TRUE(Exists(outside)) << c.link << (c.outsideEmpty ? " (empty)" : "");
        if (!c.outsideEmpty) {
            EXPECT_TRUE(Exists(outside + "\\sub\\precious.txt")) << c.link;
        }
        EXPECT_FALSE(Exists(temp.path() + "\\cache\\x.txt")) << c.link;  // the rest of the tree still goes
    }
}

}  // namespace
