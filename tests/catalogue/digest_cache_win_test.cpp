#include <gtest/gtest.h>
#include <windows.h>

#include "catalogue/catalogue.h"
#include "catalogue/digest_cache_win.h"
#include "support/temp_dir_win.h"
#include "util/crypto_win.h"
#include "util/access_list_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/staged_file_win.h"
#include "util/volume_win.h"

namespace {

// A program file as an install leaves it (the program's own access list).
void Install(const Text& path, const Bytes& content) {
    StagedFile staged;
    ASSERT_TRUE(staged.Open(Widen(path), FileAccess::ProgramFile));
    ASSERT_TRUE(staged.Write(content.data(), content.size()));
    ASSERT_TRUE(staged.Commit());
}

// The record kept for path: its type and text (empty when there is none).
std::pair<DWORD, Text> Record(const Text& path) {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kDigestCacheKey, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return {};
    wchar_t data[512] = {};
    DWORD type = 0, size = sizeof data - sizeof(wchar_t);
    if (RegQueryValueExW(key.Get(), Widen(path).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
        ERROR_SUCCESS)
        return {};
    return {type, Narrow(std::wstring(data))};
}

void SetRecord(const Text& path, DWORD type, const std::wstring& data) {
    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kDigestCacheKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(),
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.Get(), Widen(path).c_str(), 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void ForgetRecord(const Text& path) {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kDigestCacheKey, 0, KEY_SET_VALUE, key.Put()) == ERROR_SUCCESS)
        RegDeleteValueW(key.Get(), Widen(path).c_str());
}

RecordedFile Recorded(const FileStamp& stamp, uint64_t sizeDelta = 0, uint64_t timeDelta = 0,
                      uint64_t indexDelta = 0) {
    RecordedFile file;
    file.volume = stamp.volume;
    file.index = stamp.index + indexDelta;
    file.size = stamp.size + sizeDelta;
    file.lastWrite = stamp.lastWrite + timeDelta;
    return file;
}

FileStamp StampOfPath(const Text& path) {
    FileStamp stamp;
    EXPECT_TRUE(ProgramFileInstalled(Widen(path), &stamp));
    return stamp;
}

TEST(DigestCache, AnUnchangedFileIsReadOnceAChangedOneAgain) {
    TempDir dir("dadude-digest 目录");
    const Text path = dir.path() + "\\产品.exe";
    const Bytes content(300000, 'p');  // several of the reader's buffers
    Install(path, content);
    ForgetRecord(path);
    const Text truth = Sha256HexCng(content);

    EXPECT_EQ(InstalledProgramSha256(path), truth);
    const FileStamp stamp = StampOfPath(path);
    EXPECT_EQ(Record(path), std::make_pair(DWORD(REG_SZ), DigestRecord(Recorded(stamp), truth)));

    // While size and last-write time stay, the record answers: the file is
    // not read (a record naming other digits shows it).
    const Text other(64, 'e');
    SetRecord(path, REG_SZ, Widen(DigestRecord(Recorded(stamp), other)));
    EXPECT_EQ(InstalledProgramSha256(path), other);

    // Records that do not fit the file, or are not records, are read past.
    const std::pair<DWORD, std::wstring> unusable[] = {
        {REG_SZ, Widen(DigestRecord(Recorded(stamp, 1), other))},
        {REG_SZ, Widen(DigestRecord(Recorded(stamp, 0, 1), other))},
        {REG_SZ, Widen(DigestRecord(Recorded(stamp, 0, 0, 1), other))},
        // The earlier form, without the file's identity.
        {REG_SZ, Widen(std::to_string(stamp.size) + " " + std::to_string(stamp.lastWrite) + " " + other)},
        {REG_SZ, L"garbage"},
        {REG_EXPAND_SZ, Widen(DigestRecord(Recorded(stamp), other))},
        {REG_SZ, std::wstring(4000, L'9')},
    };
    for (const auto& [type, data] : unusable) {
        SetRecord(path, type, data);
        EXPECT_EQ(InstalledProgramSha256(path), truth) << type << " " << Narrow(data.substr(0, 40));
    }

    // A new last-write time (the file replaced in place) reads it again.
    SetRecord(path, REG_SZ, Widen(DigestRecord(Recorded(stamp), other)));
    {
        FileHandle file(CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        FILETIME later;
        later.dwLowDateTime = static_cast<DWORD>(stamp.lastWrite + 10000000);
        later.dwHighDateTime = static_cast<DWORD>((stamp.lastWrite + 10000000) >> 32);
        ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &later));
    }
    EXPECT_EQ(InstalledProgramSha256(path), truth);
    ForgetRecord(path);
}

// Another file put in its place (renamed over it, so that it is surely
// another file on the volume) with the same size and its last-write time set
// back to the old one's: the record names the old file, and the new one is
// read, not taken as already checked.
TEST(DigestCache, AnotherFileUnderTheSameNameSizeAndTimeIsReadAgain) {
    TempDir dir("dadude-digest 同名");
    const Text path = dir.path() + "\\产品.exe";
    const Text newcomer = dir.path() + "\\newcomer.exe";
    const Bytes first(70000, 'a'), second(70000, 'b');
    Install(path, first);
    ForgetRecord(path);
    EXPECT_EQ(InstalledProgramSha256(path), Sha256HexCng(first));
    const FileStamp before = StampOfPath(path);

    Install(newcomer, second);
    {
        FileHandle file(CreateFileW(Widen(newcomer).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        FILETIME same;
        same.dwLowDateTime = static_cast<DWORD>(before.lastWrite);
        same.dwHighDateTime = static_cast<DWORD>(before.lastWrite >> 32);
        ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &same));
    }
    ASSERT_TRUE(MoveFileExW(Widen(newcomer).c_str(), Widen(path).c_str(), MOVEFILE_REPLACE_EXISTING));
    const FileStamp after = StampOfPath(path);
    ASSERT_EQ(after.size, before.size);
    ASSERT_EQ(after.lastWrite, before.lastWrite);
    ASSERT_NE(after.index, before.index) << "the test needs another file";

    EXPECT_EQ(InstalledProgramSha256(path), Sha256HexCng(second));
    ForgetRecord(path);
}

TEST(DigestCache, AnInstallRecordsItsDigestAndOnlyVouchedFilesAreRead) {
    TempDir dir("dadude-digest");
    const Text path = dir.path() + "\\new.exe";
    Install(path, "the new build");
    const Text known(64, 'a');  // what the install checked the download against
    RememberProgramSha256(path, known);
    EXPECT_EQ(InstalledProgramSha256(path), known);
    ForgetRecord(path);

    ASSERT_TRUE(EnsureDirectoryOf(Widen(dir.path() + "\\folder.exe\\x")));
    for (const Text& never : {dir.path() + "\\missing.exe", dir.path() + "\\folder.exe"}) {
        RememberProgramSha256(never, known);
        EXPECT_EQ(Record(never).second, "") << never;
        EXPECT_EQ(InstalledProgramSha256(never), "") << never;
    }
}

}  // namespace
