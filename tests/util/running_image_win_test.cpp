#include "util/running_image_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "support/temp_dir_win.h"
#include "util/encoding_win.h"
#include "util/program_place_win.h"
#include "util/handle_win.h"

namespace {

// A copy of this test program, started suspended: a process whose program is
// that file, which runs no code of ours and ends when told.
TEST(ProgramFileRunning, TheSameFileWhileAProcessRunsItAndOnlyThen) {
    TempDir dir("dadude 运行检查");
    const Text copy = dir.path() + "\\产品.exe";
    const Text otherFolder = dir.path() + "\\other";
    const Text sameNameElsewhere = otherFolder + "\\产品.exe";
    ASSERT_TRUE(CreateDirectoryW(Widen(otherFolder).c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(executablePath().c_str(), Widen(copy).c_str(), TRUE));
    ASSERT_TRUE(CopyFileW(executablePath().c_str(), Widen(sameNameElsewhere).c_str(), TRUE));
    EXPECT_FALSE(ProgramFileRunning(copy)) << "nothing runs it yet";

    const std::wstring application = Widen(copy);
    std::wstring commandLine = L"\"" + application + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                               nullptr, nullptr, &startup, &info));
    KernelHandle process(info.hProcess);
    KernelHandle thread(info.hThread);

    EXPECT_TRUE(ProgramFileRunning(copy));
    // Another spelling of the same file's path.
    EXPECT_TRUE(ProgramFileRunning(dir.path() + "\\other\\..\\产品.EXE"));
    EXPECT_FALSE(ProgramFileRunning(sameNameElsewhere)) << "the same name in another folder is another file";
    EXPECT_FALSE(ProgramFileRunning(dir.path() + "\\missing.exe"));

    TerminateProcess(process.Get(), 1);
    ASSERT_EQ(WaitForSingleObject(process.Get(), 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(ProgramFileRunning(copy)) << "the process has ended";
}

// Which images the check may open: only a drive-letter path on a fixed
// drive. This prefix's C: is one; a share, a device path or a drive with no
// volume behind it is never opened.
TEST(ImageOnLocalFixedDrive, OnlyADriveLetterPathOnAFixedDrive) {
    EXPECT_EQ(GetDriveTypeW(L"C:\\"), static_cast<UINT>(DRIVE_FIXED)) << "the test needs a fixed C:";
    const struct {
        const wchar_t* image;
        bool opened;
    } cases[] = {
        {L"C:\\windows\\system32\\notepad.exe", true},
        {L"c:\\RArade\\tool.exe", true},
        {L"\\\\dadude-host\\share\\tool.exe", false},
        {L"\\\\?\\UNC\\dadude-host\\share\\tool.exe", false},
        {L"\\\\?\\C:\\windows\\system32\\notepad.exe", false},
        {L"\\\\.\\C:\\windows\\system32\\notepad.exe", false},
        {L"\\Device\\Mup\\dadude-host\\share\\tool.exe", false},
        {L"C:tool.exe", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ImageOnLocalFixedDrive(c.image), c.opened) << Narrow(c.image);
    // A letter no drive stands for is no fixed drive.
    for (wchar_t letter = L'Y'; letter > L'D'; --letter) {
        const wchar_t root[] = {letter, L':', L'\\', L'\0'};
        if (GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR) continue;
        EXPECT_FALSE(ImageOnLocalFixedDrive(std::wstring(root) + L"tool.exe")) << Narrow(root);
        break;
    }
}

// A program that runs from a share (\\host\share\..., which Wine serves from
// the prefix's dosdevices\unc folder, so the same file is also reachable by
// a local path): asking who runs a local file never opens that image, as on
// Windows it would make the PC contact the host. The check does not see it,
// which shows it never opened it: opened, it would be the same file.
TEST(ProgramFileRunning, AnImageOnAShareIsNeverOpened) {
    wchar_t prefix[1024] = {};
    const DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", prefix, 1024);
    ASSERT_TRUE(length > 0 && length < 1024) << "runs under Wine, in the tests' prefix";
    std::wstring unixFolder = std::wstring(L"Z:") + prefix + L"/dosdevices/unc/dadude-host/share";
    for (wchar_t& c : unixFolder)
        if (c == L'/') c = L'\\';
    // Each folder of the way (some are there already).
    for (size_t at = unixFolder.find(L'\\', 3); at != std::wstring::npos; at = unixFolder.find(L'\\', at + 1)) {
        CreateDirectoryW(unixFolder.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryW(unixFolder.c_str(), nullptr);
    const std::wstring local = unixFolder + L"\\shared program.exe";
    const std::wstring onShare = L"\\\\dadude-host\\share\\shared program.exe";
    DeleteFileW(local.c_str());
    ASSERT_TRUE(CopyFileW(executablePath().c_str(), local.c_str(), TRUE));
    std::wstring commandLine = L"\"" + onShare + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(onShare.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                               nullptr, &startup, &info));
    KernelHandle process(info.hProcess);
    KernelHandle thread(info.hThread);
    // What the system says that process runs.
    wchar_t image[1024] = {};
    DWORD size = 1024;
    ASSERT_TRUE(QueryFullProcessImageNameW(process.Get(), 0, image, &size));
    EXPECT_EQ(std::wstring(image, 2), L"\\\\") << "started from the share: " << Narrow(image);

    EXPECT_FALSE(ProgramFileRunning(Narrow(local))) << Narrow(image);

    TerminateProcess(process.Get(), 1);
    ASSERT_EQ(WaitForSingleObject(process.Get(), 10000), WAIT_OBJECT_0);
    DeleteFileW(local.c_str());
}

}  // namespace
