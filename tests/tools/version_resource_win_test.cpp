// Reading a program file's version resource as data.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/temp_dir_win.h"
#include "tools/bootstrapper.h"
#include "tools/version_resource.h"
#include "tools/version_resource_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"

namespace {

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
        // A failed read leaves what the caller holds as it was: no part of
        // a file that has no resource ever reaches the name check.
        resource = "unchanged";
        EXPECT_FALSE(ReadVersionResource(path, resource)) << Narrow(path);
        EXPECT_EQ(resource, "unchanged") << Narrow(path);
    }
}

}  // namespace
