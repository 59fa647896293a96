/*
 * Renaming and deleting go through SetFileInformationByHandle on a handle already held, so the
 * file acted on is the one that was opened and checked. Random names are eight bytes from
 * RtlGenRandom written as 16 hex digits, high nibble first.
 */
#include "util/by_handle_win.h"

#include <algorithm>
#include <vector>

#include <ntsecapi.h>

bool DeleteThroughHandle(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// An empty result means no random bytes were given; callers must not stage under an empty name.
std::wstring RandomNameW() {
    unsigned char bytes[8];
    if (!RtlGenRandom(bytes, sizeof bytes)) return std::wstring();
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring name;
    for (unsigned char b : bytes) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    return name;
}

bool RenameThroughHandle(HANDLE file, const std::wstring& target, bool replace) {
    // The buffer is zero-filled and has room for one extra unit, so the copied name always ends in
    // a NUL. FileNameLength counts bytes without that NUL. Example: a 10-unit target gives 20.
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t), '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}
