#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "util/local_path.h"
#include "util/path.h"

namespace {

TEST(NormaliseSeparators, Table) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\a//b", "C:\\a\\b"},
        {"D:\\Tools/files/name.bin", "D:\\Tools\\files\\name.bin"},
        {"a\\\\\\b", "a\\\\b"},      // three become two
        {"a\\\\\\\\b", "a\\\\b"},    // four become two
        {"//x", "\\x"},
        {"", ""},
        {"plain", "plain"},
        // 0x95 0x5C and 0x81 0x2F are double-byte characters: their trail bytes stay.
        {"C:/\x95\x5c/x", "C:\\\x95\x5c\\x"},
        {"\x81\x2f\x81\x2f", "\x81\x2f\x81\x2f"},
        {"\x95\x5c\x5c\x5c", "\x95\x5c\x5c"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormaliseSeparators(c.in), c.out) << c.in;
}

TEST(DirectoryPart, Table) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"D:\\Tools/files/name.bin", "D:\\Tools\\files\\"},
        {"C:\\RArade\\", "C:\\RArade\\"},
        {"C:/ZTbak/", "C:\\ZTbak\\"},
        {"name.bin", ""},
        {"", ""},
        {"C:\\\x95\x5c.txt", "C:\\"},          // the 0x5C trail byte is no separator
        {"C:\\\x95\x5c\\a.txt", "C:\\\x95\x5c\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(DirectoryPart(c.in), c.out) << c.in;
}

TEST(FileNamePart, Table) {
    EXPECT_EQ(FileNamePart("a/b\\c.exe"), "c.exe");
    EXPECT_EQ(FileNamePart("c.exe"), "c.exe");
    EXPECT_EQ(FileNamePart("dir/"), "");
    EXPECT_EQ(FileNamePart("\x95\x5c.exe"), "\x95\x5c.exe");
}

TEST(IsSafeRelativePath, Table) {
    const struct {
        const char* path;
        bool safe;
    } cases[] = {
        {"app.exe", true},
        {"files/0123.bin", true},
        {"a.b/c.d/e", true},
        {"./x", true},
        {"\x95\x5c\xb2\xe2.exe", true},  // double-byte name with a 0x5C trail byte
        {"..\\..\\boot.ini", false},
        {"../x", false},
        {"a/../../x", false},
        {"a/..", false},
        {"...", false},                  // Windows trims trailing dots: it is ".."'s cousin
        {".. /x", false},
        {"C:\\Windows\\x.exe", false},
        {"C:x.exe", false},
        {"a:b", false},
        {"\\x", false},
        {"/x", false},
        {"\\\\server\\share\\x", false},
        {"", false},
        {"a\tb", false},
        // Patterns and the other characters Windows refuses in a name.
        {"*", false},
        {"game?.exe", false},
        {"files/*.bin", false},
        {"a<b", false},
        {"a>b", false},
        {"a\"b", false},
        {"a|b", false},
        // A lead byte whose next byte is no second byte hides nothing.
        {"\x87?", false},
        {"a\x81:b", false},
        {"\x81*.exe", false},
        {"a\x81", false},
        {"\xB2\x7C.exe", true},  // 0x7C is a valid second byte, no "|"
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << c.path;
}

}  // namespace

// The running-program check opens only a drive-letter path (and only on a
// fixed drive, which the system says): nothing that could make the PC ask
// another host or a device.
TEST(IsDriveLetterPath, OnlyAPlainDriveLetterPath) {
    const struct {
        const wchar_t* path;
        bool plain;
    } cases[] = {
        {L"C:\\RArade\\tool.exe", true},
        {L"c:\\Windows\\notepad.exe", true},
        {L"Z:/mixed\\separators.exe", true},
        {L"C:\\Users\\Zo\u00eb\\\uD55C\uAD6D\\tool.exe", true},
        {L"\\\\host\\share\\tool.exe", false},
        {L"//host/share/tool.exe", false},
        {L"\\\\?\\UNC\\host\\share\\tool.exe", false},
        {L"\\\\?\\C:\\RArade\\tool.exe", false},
        {L"\\\\.\\C:\\RArade\\tool.exe", false},
        {L"\\\\.\\pipe\\x", false},
        {L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\tool.exe", false},
        {L"\\Device\\Mup\\host\\share\\tool.exe", false},
        {L"\\??\\UNC\\host\\share\\tool.exe", false},
        {L"\\RArade\\tool.exe", false},
        {L"C:tool.exe", false},
        {L"C:", false},
        {L"C:\\", false},
        {L"RArade\\tool.exe", false},
        {L"1:\\tool.exe", false},
        {L"C:\\RArade\\tool.exe:stream", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDriveLetterPath(c.path), c.plain) << std::string(c.path, c.path + std::wcslen(c.path));
    }
    EXPECT_FALSE(IsDriveLetterPath(std::wstring(L"C:\\a\0\\\\host\\b", 13))) << "a NUL inside";
}
