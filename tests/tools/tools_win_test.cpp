#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "support/temp_dir_win.h"
#include "tools/system_win.h"
#include "tools/tools_win.h"
#include "util/file_win.h"
#include "util/handle_win.h"

namespace {

// When the test program is started as a child with this variable set, it
// records its own path and command line there and ends before any test runs:
// a copy of this program then shows which program a start really ran.
const wchar_t kRecordVariable[] = L"DADUDE_TOOLS_TEST_RECORD";

const bool recordedAndExited = [] {
    wchar_t record[MAX_PATH];
    if (GetEnvironmentVariableW(kRecordVariable, record, MAX_PATH) == 0) return false;
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring line = std::wstring(self, n) + L"\n" + GetCommandLineW();
    WriteFileWithDirs(Narrow(record), Narrow(line));
    ExitProcess(0);
}();


void MakeFile(const Text& path) { ASSERT_TRUE(WriteFileWithDirs(path, "x")) << path; }
bool Exists(const Text& path) { return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// ---- Registry numbers ------------------------------------------------------

class RegistryNumber : public ::testing::Test {
protected:
    // Under HKEY_LOCAL_MACHINE, like the loopback values, with the stored
    // texts' leading backslash.
    const wchar_t* base = L"Software\\DAdudeToolsTest";
    const Text stored = "\\Software\\DAdudeToolsTest\\Driver\\Rear\\DigitalStereoMix";
    const wchar_t* keyPath = L"Software\\DAdudeToolsTest\\Driver\\Rear";

    void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, base); }
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, base); }

    void Store(DWORD type, const void* data, DWORD size) {
        RegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, key.Put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.Get(), L"DigitalStereoMix", 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    DWORD StoredType() {
        DWORD type = REG_NONE;
        RegGetValueW(HKEY_LOCAL_MACHINE, keyPath, L"DigitalStereoMix", RRF_RT_ANY, &type, nullptr, nullptr);
        return type;
    }
};

TEST_F(RegistryNumber, MissingKeyReadsZeroAndWriteCreatesEveryLevel) {
    EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, stored), 0u);
    EXPECT_TRUE(WriteRegistryNumber(HKEY_LOCAL_MACHINE, stored, 1));
    EXPECT_EQ(StoredType(), static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, stored), 1u);
    EXPECT_TRUE(WriteRegistryNumber(HKEY_LOCAL_MACHINE, stored, 7));  // existing key opened for writing
    EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, stored), 7u);
}

TEST_F(RegistryNumber, OnlyAWholeDwordCounts) {
    const DWORD one = 1;
    const unsigned long long wide = 1;
    const struct {
        DWORD type;
        const void* data;
        DWORD size;
        DWORD expected;
    } cases[] = {
        {REG_DWORD, &one, 4, 1},
        {REG_SZ, L"1", 4, 0},
        {REG_BINARY, &one, 4, 0},
        {REG_QWORD, &wide, 8, 0},
        {REG_DWORD, &one, 2, 0},  // a short DWORD is no number
    };
    for (const auto& c : cases) {
        Store(c.type, c.data, c.size);
        EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, stored), c.expected) << "type " << c.type << " size " << c.size;
    }
    // A string value is rewritten as a DWORD.
    Store(REG_SZ, L"1", 4);
    EXPECT_TRUE(WriteRegistryNumber(HKEY_LOCAL_MACHINE, stored, 1));
    EXPECT_EQ(StoredType(), static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, stored), 1u);
}

TEST_F(RegistryNumber, AWriteThatCannotBeStoredIsReported) {
    // A lasting key cannot be created below a volatile one.
    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\DAdudeToolsTest\\Driver", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_WRITE, nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
    EXPECT_FALSE(WriteRegistryNumber(HKEY_LOCAL_MACHINE, stored, 1));
    EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, stored), 0u);
}

// ---- Directory deletion -----------------------------------------------------

TEST(DeleteDirectoryTree, RemovesTheTreeButKeepsDotNamedEntries) {
    TempDir temp("dadude-tools");
    const Text root = temp.path() + "\\\xBB\xBA\xB4\xE6";  // "缓存"
    MakeFile(root + "\\a\\b\\c.txt");
    MakeFile(root + "\\x.txt");
    MakeFile(root + "\\keep\\.settings");
    MakeFile(root + "\\.hidden\\y.txt");

    EXPECT_FALSE(DeleteDirectoryTree(root + "\\"));  // the dot-named entries hold it
    EXPECT_FALSE(Exists(root + "\\a"));
    EXPECT_FALSE(Exists(root + "\\x.txt"));
    EXPECT_TRUE(Exists(root + "\\keep\\.settings"));
    EXPECT_TRUE(Exists(root + "\\.hidden\\y.txt"));

    DeleteFileW(Widen(root + "\\keep\\.settings").c_str());
    DeleteFileW(Widen(root + "\\.hidden\\y.txt").c_str());
    RemoveDirectoryW(Widen(root + "\\.hidden").c_str());
    EXPECT_TRUE(DeleteDirectoryTree(root + "\\"));
    EXPECT_FALSE(Exists(root));
}

TEST(DeleteDirectoryTree, MissingFolderFileAndRootsAreRefused) {
    TempDir temp("dadude-tools");
    MakeFile(temp.path() + "\\file.txt");
    EXPECT_FALSE(DeleteDirectoryTree(temp.path() + "\\missing\\"));
    EXPECT_FALSE(DeleteDirectoryTree(temp.path() + "\\file.txt"));
    EXPECT_TRUE(Exists(temp.path() + "\\file.txt"));
    EXPECT_FALSE(DeleteDirectoryTree(""));
    EXPECT_FALSE(DeleteDirectoryTree("  "));
}

TEST(DeleteDirectoryTree, ReadOnlyFileStays) {
    TempDir temp("dadude-tools");
    const Text root = temp.path() + "\\cache";
    MakeFile(root + "\\locked.dat");
    MakeFile(root + "\\plain.dat");
    SetFileAttributesW(Widen(root + "\\locked.dat").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(DeleteDirectoryTree(root));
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
        for (const Text& link : links_) RunOnHost(L"rm", L"-f " + HostPath(link), [&] { return !IsLink(link); });
    }

    bool Make(const Text& link, const Text& target) {
        const std::wstring from = HostPath(link);
        const std::wstring to = HostPath(target);
        if (from.empty() || to.empty()) return false;  // not under Wine
        links_.push_back(link);
        return RunOnHost(L"ln", L"-s " + to + L" " + from, [&] { return IsLink(link); });
    }

private:
    std::vector<Text> links_;
};

// A directory link to target at link, or false when this system cannot make
// one. (Wine 8's CreateSymbolicLinkW answers TRUE and makes nothing.)
bool MakeDirectoryLink(HostLinks& hostLinks, const Text& link, const Text& target) {
    if (CreateSymbolicLinkW(Widen(link).c_str(), Widen(target).c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        IsLink(link))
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
    EXPECT_EQ(DeleteDirectoryTree(root), removable);
    EXPECT_EQ(Exists(root), !removable);
    EXPECT_TRUE(Exists(outside + "\\precious.txt"));
    EXPECT_FALSE(Exists(root + "\\x.txt"));

    // The folder itself being a link: only the link goes.
    const Text linkedRoot = temp.path() + "\\linked-cache";
    ASSERT_TRUE(MakeDirectoryLink(hostLinks, linkedRoot, outside));
    EXPECT_EQ(DeleteDirectoryTree(linkedRoot + "\\"), removable);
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
        ASSERT_TRUE(EnsureDirectoryOf(outside + "\\"));
        if (!c.outsideEmpty) MakeFile(outside + "\\sub\\precious.txt");
        const Text link = temp.path() + "\\" + c.link;
        ASSERT_TRUE(EnsureDirectoryOf(link));
        if (Text(c.link) != "cache") MakeFile(temp.path() + "\\cache\\x.txt");
        if (!MakeDirectoryLink(hostLinks, link, outside)) {
            GTEST_SKIP() << "no directory links on this system";
        }

        DeleteDirectoryTree(temp.path() + "\\" + c.deleted);
        EXPECT_TRUE(Exists(outside)) << c.link << (c.outsideEmpty ? " (empty)" : "");
        if (!c.outsideEmpty) {
            EXPECT_TRUE(Exists(outside + "\\sub\\precious.txt")) << c.link;
        }
        EXPECT_FALSE(Exists(temp.path() + "\\cache\\x.txt")) << c.link;  // the rest of the tree still goes
    }
}

// ---- Cache cleaning ---------------------------------------------------------

TEST(ClearCacheFolder, OnlyAProgramFileNameNamesACacheFolder) {
    TempDir temp("dadude-tools");
    const Text appData = temp.path() + "\\Roaming";
    const Text kept[] = {
        appData + "\\Microsoft\\Protect\\S-1-5-21\\key.dat",
        appData + "\\Mozilla\\Firefox\\Profiles\\p.default\\places.sqlite",
        appData + "\\game\\save.dat",
        appData + "\\tool.exe.bak\\x.dat",
        temp.path() + "\\Local\\x.exe\\keep.dat",
    };
    for (const Text& file : kept) MakeFile(file);
    const char* hostile[] = {"Microsoft", "Microsoft\\Protect", "Mozilla/Firefox/Profiles", "game",
                             "..\\Local\\x.exe", "*.exe", "t*.exe.bak", ".exe", "x.exe:stream", ""};
    for (const char* name : hostile) EXPECT_FALSE(ClearCacheFolder(Widen(appData), name)) << name;
    for (const Text& file : kept) EXPECT_TRUE(Exists(file)) << file;

    MakeFile(appData + "\\Game.EXE\\cache\\x.bin");
    EXPECT_TRUE(ClearCacheFolder(Widen(appData), "game.exe"));
    EXPECT_FALSE(Exists(appData + "\\Game.EXE"));
    EXPECT_TRUE(ClearCacheFolder(Widen(appData), "missing.exe"));  // nothing there: still a cache folder
    for (const Text& file : kept) EXPECT_TRUE(Exists(file)) << file;
}

// ---- Starting programs ----------------------------------------------------

Text ReadRecord(const Text& record) {
    Bytes content;
    for (int i = 0; i < 200 && !ReadWholeFile(record, content); ++i) Sleep(50);
    return content;
}

TEST(StartProgram, RunsExactlyThePathEvenWithSpaces) {
    TempDir temp("dadude-tools");
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // Unquoted and without an application name, "...\my app\x.exe" would
    // start "...\my.exe".
    const Text decoy = temp.path() + "\\my.exe";
    const Text target = temp.path() + "\\my app\\x.exe";
    ASSERT_TRUE(EnsureDirectoryOf(target));
    ASSERT_TRUE(CopyFileW(std::wstring(self, n).c_str(), Widen(decoy).c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(std::wstring(self, n).c_str(), Widen(target).c_str(), FALSE));

    const Text record = temp.path() + "\\record.txt";
    SetEnvironmentVariableW(kRecordVariable, Widen(record).c_str());
    const bool started = StartProgram(target, "mmsys.cpl");
    SetEnvironmentVariableW(kRecordVariable, nullptr);
    ASSERT_TRUE(started);

    const Text recorded = ReadRecord(record);
    ASSERT_FALSE(recorded.empty());
    EXPECT_NE(recorded.find("my app\\x.exe\n"), Text::npos) << recorded;
    EXPECT_NE(recorded.find("\" mmsys.cpl"), Text::npos) << recorded;  // arguments after the quoted path
    Sleep(200);  // let the child end before the folder goes
}

TEST(StartProgram, MissingProgramIsReported) {
    TempDir temp("dadude-tools");
    EXPECT_FALSE(StartProgram(temp.path() + "\\none.exe"));
    EXPECT_FALSE(StartProgram(""));
}

}  // namespace
