#include "runtime/accepted_release_win.h"

#include <windows.h>

#include "util/handle_win.h"

namespace {

// KEY_WOW64_64KEY: the 32-bit and the 64-bit build read and write the same
// machine record (a 32-bit process would otherwise be sent to a copy of
// HKLM\Software of its own). It changes nothing under HKCU\Software.
HKEY RootOf(RecordPlace place) { return place == RecordPlace::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

}  // namespace

uint64_t ReadAcceptedRelease(RecordPlace place, const wchar_t* subKey, const wchar_t* valueName) {
    RegKey key;
    if (RegOpenKeyExW(RootOf(place), subKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Put()) != ERROR_SUCCESS) {
        return 0;
    }
    DWORD type = 0;
    uint64_t value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(key.Get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_QWORD || size != sizeof value) {
        return 0;
    }
    return value;
}

bool RecordAcceptedRelease(RecordPlace place, const wchar_t* subKey, const wchar_t* valueName, uint64_t release) {
    if (release <= ReadAcceptedRelease(place, subKey, valueName)) return true;
    RegKey key;
    if (RegCreateKeyExW(RootOf(place), subKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.Put(),
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return RegSetValueExW(key.Get(), valueName, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&release),
                          sizeof release) == ERROR_SUCCESS;
}

void RecordAcceptedReleaseEverywhere(const wchar_t* subKey, const wchar_t* valueName, uint64_t release) {
    RecordAcceptedRelease(RecordPlace::Machine, subKey, valueName, release);
    RecordAcceptedRelease(RecordPlace::User, subKey, valueName, release);
}

uint64_t UtcSecondsNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // 100 ns ticks since 1601-01-01; 11644473600 s lie between 1601 and 1970.
    const uint64_t seconds = ticks / 10000000;
    return seconds > 11644473600ULL ? seconds - 11644473600ULL : 0;
}
