#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "support/temp_dir_win.h"
#include "tools/system_win.h"
#include "tools/tools.h"
#include "tools/tools_win.h"
#include "tools/version_resource.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/handle_win.h"

namespace {

// When the test program is started as a child with this variable set, it
// records its own path, command line and working folder there (one line
// each) and ends before any test runs:
// a copy of this program then shows which program a start really ran.
const wchar_t kRecordVariable[] = L"DADUDE_TOOLS_TEST_RECORD";

const bool recordedAndExited = [] {
    wchar_t record[MAX_PATH];
    if (GetEnvironmentVariableW(kRecordVariable, record, MAX_PATH) == 0) return false;
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t folder[MAX_PATH];
    const DWORD m = GetCurrentDirectoryW(MAX_PATH, folder);
    const std::wstring line =
        std::wstring(self, n) + L"\n" + GetCommandLineW() + L"\n" + std::wstring(folder, m < MAX_PATH ? m : 0);
    WriteFileWithDirs(record, Narrow(line));
    ExitProcess(0);
}();


void MakeFile(const Text& path) { ASSERT_TRUE(WriteFileWithDirs(Widen(path), "x")) << path; }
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
    for (int i = 0; i < 200 && !ReadWholeFile(Widen(record), content); ++i) Sleep(50);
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
    ASSERT_TRUE(EnsureDirectoryOf(Widen(target)));
    ASSERT_TRUE(CopyFileW(std::wstring(self, n).c_str(), Widen(decoy).c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(std::wstring(self, n).c_str(), Widen(target).c_str(), FALSE));

    const Text record = temp.path() + "\\record.txt";
    SetEnvironmentVariableW(kRecordVariable, Widen(record).c_str());
    const bool started = StartProgram(Widen(target), "mmsys.cpl");
    SetEnvironmentVariableW(kRecordVariable, nullptr);
    ASSERT_TRUE(started);

    const Text recorded = ReadRecord(record);
    ASSERT_FALSE(recorded.empty());
    EXPECT_NE(recorded.find("my app\\x.exe\n"), Text::npos) << recorded;
    EXPECT_NE(recorded.find("\" mmsys.cpl"), Text::npos) << recorded;  // arguments after the quoted path
    Sleep(200);  // let the child end before the folder goes
}

// The started program's working folder: the one given, else ours.
TEST(StartProgram, RunsInTheGivenWorkingFolder) {
    TempDir temp("dadude-tools");
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring folder = Widen(temp.path()) + L"\\private";
    const std::wstring target = folder + L"\\x.exe";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(std::wstring(self, n).c_str(), target.c_str(), FALSE));
    wchar_t own[MAX_PATH];
    const DWORD m = GetCurrentDirectoryW(MAX_PATH, own);
    ASSERT_TRUE(m > 0 && m < MAX_PATH);

    const Text record = temp.path() + "\\record.txt";
    for (const std::wstring& given : {folder, std::wstring()}) {
        DeleteFileW(Widen(record).c_str());
        SetEnvironmentVariableW(kRecordVariable, Widen(record).c_str());
        const bool started = StartProgram(target, Text(), given);
        SetEnvironmentVariableW(kRecordVariable, nullptr);
        ASSERT_TRUE(started);
        const Text recorded = ReadRecord(record);
        const Text expected = Narrow(given.empty() ? std::wstring(own, m) : given);
        ASSERT_GE(recorded.size(), expected.size()) << recorded;
        EXPECT_EQ(CompareStringOrdinal(Widen(recorded.substr(recorded.size() - expected.size())).c_str(), -1,
                                       Widen(expected).c_str(), -1, TRUE),
                  CSTR_EQUAL)
            << recorded;
    }
    Sleep(200);  // let the child end before the folder goes
}

TEST(StartProgram, MissingProgramIsReported) {
    TempDir temp("dadude-tools");
    EXPECT_FALSE(StartProgram(Widen(temp.path() + "\\none.exe")));
    EXPECT_FALSE(StartProgram(L""));
}


// ---- Private download folders and signatures -----------------------------

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileHandle OpenForSecurity(const std::wstring& folder) {
    return FileHandle(CreateFileW(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

TEST(CreatePrivateFolder, EachRunGetsANewFolderOnlyTheUserAndAdministratorsMayWrite) {
    TempDir temp("dadude-private");
    const std::wstring parent = Widen(temp.path());
    std::wstring first, second;
    ASSERT_TRUE(CreatePrivateFolder(parent, first));
    ASSERT_TRUE(CreatePrivateFolder(parent, second));
    EXPECT_NE(first, second);
    for (const std::wstring& folder : {first, second}) {
        EXPECT_TRUE(IsFolder(folder));
        ASSERT_EQ(folder.rfind(parent + L"\\", 0), 0u) << Narrow(folder);
        // "DAdude-WebView2-" and 16 lower-case hex digits.
        const std::wstring name = folder.substr(parent.size() + 1);
        EXPECT_EQ(name.size(), 32u) << Narrow(folder);
        EXPECT_EQ(name.rfind(L"DAdude-WebView2-", 0), 0u) << Narrow(folder);
        EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef", 16), std::wstring::npos) << Narrow(folder);
        const FileHandle handle = OpenForSecurity(folder);
        ASSERT_TRUE(handle);
        EXPECT_TRUE(IsPrivateFolder(handle.Get())) << Narrow(folder);
    }
    std::wstring none;
    EXPECT_FALSE(CreatePrivateFolder(parent + L"\\missing", none));
    EXPECT_FALSE(CreatePrivateFolder(L"", none));
    EXPECT_TRUE(none.empty());
}

std::wstring CurrentUserSidText() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
    KernelHandle owner(token);
    BYTE buffer[512];
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) return L"";
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return L"";
    const std::wstring result = text;
    LocalFree(text);
    return result;
}

TEST(IsPrivateDescriptor, OnlyTheUserSystemAndAdministratorsMayHoldARight) {
    const std::wstring me = CurrentUserSidText();
    ASSERT_FALSE(me.empty());
    const std::wstring mine = L"(A;OICI;FA;;;" + me + L")";
    const struct {
        std::wstring sddl;
        bool isPrivate;
    } cases[] = {
        {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" + mine, true},
        {L"O:" + me + L"D:P" + mine, true},
        {L"O:SYD:(A;;FA;;;SY)", true},  // inherited entries count as they stand
        {L"O:BAD:P(D;;FA;;;WD)(A;;FA;;;BA)", true},  // a denial grants nothing
        {L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;WD)", false},  // everyone
        {L"O:BAD:P(A;;0x2;;;BU)(A;;FA;;;BA)", false},  // the users may add files
        {L"O:BAD:P(A;;FR;;;AU)(A;;FA;;;BA)", false},
        {L"O:WDD:P(A;;FA;;;BA)", false},  // another owner may rewrite the access list
        {L"O:BUD:P(A;;FA;;;BA)", false},
        {L"O:BA", false},  // no access list at all: everyone may do everything
    };
    for (const auto& c : cases) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1,
                                                                         &descriptor, nullptr))
            << Narrow(c.sddl);
        EXPECT_EQ(IsPrivateDescriptor(descriptor), c.isPrivate) << Narrow(c.sddl);
        LocalFree(descriptor);
    }
    EXPECT_FALSE(IsPrivateDescriptor(nullptr));

    // An access list that is present but null lets everyone do everything.
    SECURITY_DESCRIPTOR nullList;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(administrators);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    ASSERT_TRUE(InitializeSecurityDescriptor(&nullList, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&nullList, administrators, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&nullList, TRUE, nullptr, FALSE));
    EXPECT_FALSE(IsPrivateDescriptor(&nullList));
}

TEST(RemoveBootstrapperLeftovers, OnlyOurFoldersAndOnlyWhatWeWrote) {
    TempDir temp("dadude-leftovers");
    const std::wstring parent = Widen(temp.path());
    struct Folder {
        const wchar_t* name;
        std::vector<const wchar_t*> files;
        bool removed;
        bool ours;  // a name a repair gives its folder: its "edgeRuntime.exe" goes
    } folders[] = {
        {L"DAdude-WebView2-0123456789abcdef", {L"edgeRuntime.exe"}, true, true},
        {L"DAdude-WebView2-fedcba9876543210", {}, true, true},
        // Something else in it: the file we wrote goes, the folder stays.
        {L"DAdude-WebView2-00000000000000aa", {L"edgeRuntime.exe", L"other.dll"}, false, true},
        // Not a name we make.
        {L"DAdude-WebView2-keep", {L"edgeRuntime.exe"}, false, false},
        {L"DAdude-WebView2-0123456789abcdef0", {L"edgeRuntime.exe"}, false, false},
    };
    for (const auto& f : folders) {
        ASSERT_TRUE(CreateDirectoryW((parent + L"\\" + f.name).c_str(), nullptr));
        for (const wchar_t* file : f.files)
            ASSERT_TRUE(WriteFileWithDirs(parent + L"\\" + f.name + L"\\" + file, "MZ"));
    }
    RemoveBootstrapperLeftovers(parent, L"edgeRuntime.exe");
    for (const auto& f : folders) {
        const std::wstring folder = parent + L"\\" + f.name;
        EXPECT_EQ(!IsFolder(folder), f.removed) << Narrow(folder);
        if (f.removed) continue;
        for (const wchar_t* file : f.files) {
            const bool ours = f.ours && std::wstring(file) == L"edgeRuntime.exe";
            EXPECT_EQ(FileExists(folder + L"\\" + file), !ours) << Narrow(folder) << " " << Narrow(file);
        }
    }
}

// A system DLL's version resource names it; files that are no program, a
// program without a version resource and missing files give none.
TEST(ReadVersionResource, ProgramFilesWithOne) {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    Bytes resource;
    ASSERT_TRUE(ReadVersionResource(std::wstring(system, length) + L"\\kernel32.dll", resource));
    EXPECT_TRUE(NamesOriginalFile(resource, "KERNEL32.dll"));
    EXPECT_FALSE(NamesOriginalFile(resource, kBootstrapperOriginalName));

    TempDir temp("dadude-version");
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring page = Widen(temp.path()) + L"\\page.exe";
    ASSERT_TRUE(WriteFileWithDirs(page, "<html>404 Not Found</html>"));
    for (const std::wstring& path : {std::wstring(self, n), page, Widen(temp.path()) + L"\\none.exe",
                                     std::wstring()}) {
        resource = "unchanged";
        EXPECT_FALSE(ReadVersionResource(path, resource)) << Narrow(path);
    }
}

TEST(VerifyPublisherSignature, UnsignedAndNonProgramFilesAreRefused) {
    TempDir temp("dadude-signature");
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring unsigned_ = Widen(temp.path()) + L"\\unsigned.exe";
    const std::wstring text = Widen(temp.path()) + L"\\page.exe";
    ASSERT_TRUE(CopyFileW(std::wstring(self, n).c_str(), unsigned_.c_str(), FALSE));
    ASSERT_TRUE(WriteFileWithDirs(text, "<html>404 Not Found</html>"));
    for (const std::wstring& path : {unsigned_, text}) {
        const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                          nullptr));
        ASSERT_TRUE(file);
        EXPECT_FALSE(VerifyPublisherSignature(file.Get(), path, "Microsoft Corporation")) << Narrow(path);
        EXPECT_FALSE(VerifyPublisherSignature(file.Get(), path, "")) << Narrow(path);
    }
    EXPECT_FALSE(VerifyPublisherSignature(INVALID_HANDLE_VALUE, unsigned_, "Microsoft Corporation"));
}

}  // namespace
