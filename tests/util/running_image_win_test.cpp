#include "util/running_image_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "support/temp_dir_win.h"
#include "util/file_win.h"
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

}  // namespace
