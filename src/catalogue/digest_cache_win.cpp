#include "catalogue/digest_cache_win.h"

#include <windows.h>

#include <string>

#include "catalogue/catalogue.h"
#include "util/access_list_win.h"
#include "util/encoding_win.h"
#include "util/volume_win.h"
#include "util/handle_win.h"
#include "util/sha256.h"

const wchar_t kDigestCacheKey[] = L"Software\\DAdude\\ProductDigests";

namespace {

// A record is about 110 characters; anything longer is no record of ours.
constexpr DWORD kMaxRecordChars = 160;
constexpr DWORD kReadBufferBytes = 64 * 1024;

// What a record is kept for: this very file (volume and index), of this
// size and last-write time.
RecordedFile RecordedFileOf(const FileStamp& stamp) {
    RecordedFile file;
    file.volume = stamp.volume;
    file.index = stamp.index;
    file.size = stamp.size;
    file.lastWrite = stamp.lastWrite;
    return file;
}

Text ReadRecord(const Text& path) {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kDigestCacheKey, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) {
        return Text();
    }
    wchar_t data[kMaxRecordChars + 1] = {};
    DWORD type = 0, size = sizeof data - sizeof(wchar_t);
    if (RegQueryValueExW(key.Get(), Widen(path).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return Text();
    }
    // The returned length, not a terminator, says where the text ends; one
    // stored with its terminator loses it here.
    std::wstring text(data, size / sizeof(wchar_t));
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return Narrow(text);
}

void WriteRecord(const Text& path, const FileStamp& stamp, const Text& sha256) {
    RegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kDigestCacheKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(),
                        nullptr) != ERROR_SUCCESS) {
        return;
    }
    const std::wstring record = Widen(DigestRecord(RecordedFileOf(stamp), sha256));
    RegSetValueExW(key.Get(), Widen(path).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(record.c_str()),
                   static_cast<DWORD>((record.size() + 1) * sizeof(wchar_t)));
}

// The SHA-256 of the whole file behind file, of stamp.size bytes; empty when
// it reads otherwise or changes meanwhile.
Text HashWhole(HANDLE file, const FileStamp& stamp) {
    Sha256 sha256;
    std::string buffer(kReadBufferBytes, '\0');
    uint64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, &buffer[0], kReadBufferBytes, &got, nullptr)) return Text();
        if (got == 0) break;
        total += got;
        if (total > stamp.size) return Text();
        sha256.Update(buffer.data(), got);
    }
    FileStamp after;
    if (total != stamp.size || !StampOf(file, after) || !(after == stamp)) return Text();
    return sha256.FinalHex();
}

}  // namespace

Text InstalledProgramSha256(const Text& path) {
    FileStamp stamp;
    if (!ProgramFileInstalled(Widen(path), &stamp)) return Text();
    const Text cached = DigestFromRecord(ReadRecord(path), RecordedFileOf(stamp));
    if (!cached.empty()) return cached;
    // Read through a handle that is the file just vouched for, unchanged.
    FileHandle file = OpenStampedForReading(Widen(path), stamp);
    if (!file) return Text();
    const Text sha256 = HashWhole(file.Get(), stamp);
    if (!sha256.empty()) WriteRecord(path, stamp, sha256);
    return sha256;
}

void RememberProgramSha256(const Text& path, const Text& sha256) {
    FileStamp stamp;
    if (!sha256.empty() && ProgramFileInstalled(Widen(path), &stamp)) WriteRecord(path, stamp, sha256);
}
