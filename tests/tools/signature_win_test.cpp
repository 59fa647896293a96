// The publisher check refuses what its publisher did not sign.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/temp_dir_win.h"
#include "tools/signature_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/handle_win.h"

namespace {

TEST(VerifyPublisherSignature, UnsignedAndNonProgramFilesAreRefused) {
    TempDir temp("dadude-signature");
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The copy of this test program serves as the unsigned program; page.exe holds HTML text under
    // a program name.
    const std::wstring unsigned_ = Widen(temp.path()) + L"\\unsigned.exe";
    const std::wstring text = Widen(temp.path()) + L"\\page.exe";
    ASSERT_TRUE(CopyFileW(std::wstring(self, n).c_str(), unsigned_.c_str(), FALSE));
    ASSERT_TRUE(WriteFileWithDirs(text, "<html>404 Not Found</html>"));
    for (const std::wstring& path : {unsigned_, text}) {
        const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                          nullptr));
        ASSERT_TRUE(file);
        EXPECT_FALSE(VerifyPublisherSignature(file.Get(), path, "Microsoft Corporation")) << Narrow(path);
        // An empty expected publisher must not match either.
        EXPECT_FALSE(VerifyPublisherSignature(file.Get(), path, "")) << Narrow(path);
    }
    // An invalid handle is refused even though the path names an existing file.
    EXPECT_FALSE(VerifyPublisherSignature(INVALID_HANDLE_VALUE, unsigned_, "Microsoft Corporation"));
}

}  // namespace
