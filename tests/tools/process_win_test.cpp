// Starting programs: exactly the path given, in the folder given.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/temp_dir_win.h"
#include "tools/process_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"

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

}  // namespace
