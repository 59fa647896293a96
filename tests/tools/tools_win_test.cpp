#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "support/temp_dir_win.h"
#include "tools/system_win.h"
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

// A directory link to target at link, or false when this system cannot make one.
bool MakeDirectoryLink(const Text& link, const Text& target) {
    return CreateSymbolicLinkW(Widen(link).c_str(), Widen(target).c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
           IsLink(link);
}

TEST(DeleteDirectoryTree, LinksAreRemovedNotFollowed) {
    TempDir temp("dadude-tools");
    const Text outside = temp.path() + "\\outside";
    MakeFile(outside + "\\precious.txt");
    const Text root = temp.path() + "\\cache";
    MakeFile(root + "\\x.txt");
    if (!MakeDirectoryLink(root + "\\escape", outside)) GTEST_SKIP() << "no directory links on this system";

    // A link inside the tree goes as a link.
    EXPECT_TRUE(DeleteDirectoryTree(root));
    EXPECT_FALSE(Exists(root));
    EXPECT_TRUE(Exists(outside + "\\precious.txt"));

    // The folder itself being a link: only the link goes.
    ASSERT_TRUE(MakeDirectoryLink(root, outside));
    EXPECT_TRUE(DeleteDirectoryTree(root + "\\"));
    EXPECT_FALSE(Exists(root));
    EXPECT_TRUE(Exists(outside + "\\precious.txt"));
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
