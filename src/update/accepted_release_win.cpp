/*
 * Keeps the highest release number this user accepted as a REG_QWORD under HKEY_CURRENT_USER;
 * recording reads the stored value first and writes only a larger one.
 */
#include "update/accepted_release_win.h"

#include <windows.h>

#include "util/handle_win.h"

uint64_t ReadAcceptedRelease(const wchar_t* subKey, const wchar_t* valueName) {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subKey, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return 0;
    DWORD type = 0;
    uint64_t value = 0;
    DWORD size = sizeof value;
    // A missing key or value, another type, or a size other than eight bytes all read as 0.
    if (RegQueryValueExW(key.Get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_QWORD || size != sizeof value) {
        return 0;
    }
    return value;
}

bool RecordAcceptedRelease(const wchar_t* subKey, const wchar_t* valueName, uint64_t release) {
    // An equal or lower release, 0 among them, returns true without writing: stored 7 and release
    // 5 leaves 7.
    if (release <= ReadAcceptedRelease(subKey, valueName)) return true;
    RegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(), nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    return RegSetValueExW(key.Get(), valueName, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&release),
                          sizeof release) == ERROR_SUCCESS;
}
