/*
 * Reads and writes REG_DWORD values under a root key, with the key path and value name split out
 * of one text by SplitRegistryPath. Reading answers 0 on any failure, so a missing value cannot be
 * told from a stored 0.
 */
#include <windows.h>

#include "tools/registry_path.h"
#include "tools/registry_win.h"
#include "util/encoding_win.h"
#include "util/handle_win.h"

DWORD ReadRegistryNumber(HKEY root, const Text& stored) {
    const RegistryValuePath path = SplitRegistryPath(stored);
    RegKey key;
    if (RegOpenKeyExW(root, Widen(path.keyPath).c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return 0;
    DWORD type = REG_NONE;
    DWORD value = 0;
    // size is both in and out: it goes in as the room in value and comes back as the stored
    // value's length.
    DWORD size = sizeof(value);
    const LONG result = RegQueryValueExW(key.Get(), Widen(path.valueName).c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(&value), &size);
    // A longer value of another type answers ERROR_MORE_DATA; a shorter one
    // would leave part of value unset. Only a whole DWORD counts.
    if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) return 0;
    return value;
}

bool WriteRegistryNumber(HKEY root, const Text& stored, DWORD value) {
    const RegistryValuePath path = SplitRegistryPath(stored);
    const std::wstring keyPath = Widen(path.keyPath);
    RegKey key;
    // Opening first reuses an existing key. Only when opening fails is it created.
    if (RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_WRITE, key.Put()) != ERROR_SUCCESS &&
        RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.Put(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    // Any existing value of that name is replaced by a 4-byte REG_DWORD, whatever its earlier
    // type.
    return RegSetValueExW(key.Get(), Widen(path.valueName).c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&value), sizeof(value)) == ERROR_SUCCESS;
}
