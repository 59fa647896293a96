// Private download folders: who may write them, and which leftovers of
// earlier downloads are removed.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "support/temp_dir_win.h"
#include "tools/private_folder_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/handle_win.h"

namespace {

// False both for a missing path and for a path that names a file.
bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// READ_CONTROL is enough to read the folder's security descriptor, and FILE_FLAG_BACKUP_SEMANTICS
// is what lets CreateFileW open a directory at all.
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
    // Two runs under the same parent must never share a folder.
    EXPECT_NE(first, second);
    for (const std::wstring& folder : {first, second}) {
        EXPECT_TRUE(IsFolder(folder));
        // rfind with position 0 is a starts-with test: the folder lies directly inside the parent.
        ASSERT_EQ(folder.rfind(parent + L"\\", 0), 0u) << Narrow(folder);
        // "DAdude-WebView2-" and 16 lower-case hex digits.
        const std::wstring name = folder.substr(parent.size() + 1);
        // The 16 characters of "DAdude-WebView2-" plus 16 hex digits give 32.
        EXPECT_EQ(name.size(), 32u) << Narrow(folder);
        EXPECT_EQ(name.rfind(L"DAdude-WebView2-", 0), 0u) << Narrow(folder);
        // Searching from index 16 checks only the digits after the prefix; an upper-case hex digit
        // would fail here.
        EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef", 16), std::wstring::npos) << Narrow(folder);
        const FileHandle handle = OpenForSecurity(folder);
        ASSERT_TRUE(handle);
        EXPECT_TRUE(IsPrivateFolder(handle.Get())) << Narrow(folder);
    }
    std::wstring none;
    // A missing parent and an empty parent are both refused, and the out parameter stays empty
    // after either failure.
    EXPECT_FALSE(CreatePrivateFolder(parent + L"\\missing", none));
    EXPECT_FALSE(CreatePrivateFolder(L"", none));
    EXPECT_TRUE(none.empty());
}

// Returns "" on any failure. The 512-byte buffer holds the TOKEN_USER and the SID it points at;
// the owner closes the token on every return, and LocalFree releases the string made by the
// conversion.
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
    // Full access for the current user, inherited by files and subfolders, so that the user's own
    // grant passes.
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
        // The conversion allocates the descriptor, which LocalFree releases after each case.
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1,
                                                                         &descriptor, nullptr))
            << Narrow(c.sddl);
        EXPECT_EQ(IsPrivateDescriptor(descriptor), c.isPrivate) << Narrow(c.sddl);
        LocalFree(descriptor);
    }
    // A missing descriptor is never taken as private.
    EXPECT_FALSE(IsPrivateDescriptor(nullptr));

    // An access list that is present but null lets everyone do everything.
    SECURITY_DESCRIPTOR nullList;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(administrators);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    ASSERT_TRUE(InitializeSecurityDescriptor(&nullList, SECURITY_DESCRIPTOR_REVISION));
    // The owner is the Administrators group, which passes on its own, so only the null access list
    // can make this descriptor fail.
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
    // One call sweeps every folder under the parent; a name counts as ours only when it is the
    // prefix followed by exactly 16 lower-case hex digits, as the 17-digit and "keep" names show.
    RemoveBootstrapperLeftovers(parent, L"edgeRuntime.exe");
    for (const auto& f : folders) {
        const std::wstring folder = parent + L"\\" + f.name;
        // Removed means the folder itself is gone, which happens only when nothing but the named
        // file was in it.
        EXPECT_EQ(!IsFolder(folder), f.removed) << Narrow(folder);
        if (f.removed) continue;
        for (const wchar_t* file : f.files) {
            // In a kept folder only the named file of one of our folders is expected gone;
            // other.dll, and every file in a folder whose name is not ours, stays.
            const bool ours = f.ours && std::wstring(file) == L"edgeRuntime.exe";
            EXPECT_EQ(FileExists(folder + L"\\" + file), !ours) << Narrow(folder) << " " << Narrow(file);
        }
    }
}

}  // namespace
