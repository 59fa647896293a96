/*
 * Keeps release numbers, the base each update release came from, and a machine number as registry
 * values under HKLM or HKCU. Every read goes through ReadValue, which takes a value only when its
 * type matches and it fits the buffer, so a missing, mistyped or oversized value reads as none.
 * Every write goes through WriteValue, which creates the key when needed. A release record only
 * rises, because each write is preceded by a read of the record it would replace.
 */
#include "runtime/accepted_release_win.h"

#include <windows.h>

#include <ntsecapi.h>

#include <string>

#include "util/handle_win.h"

namespace {

// KEY_WOW64_64KEY: the 32-bit and the 64-bit build read and write the same
// machine record (a 32-bit process would otherwise be sent to a copy of
// HKLM\Software of its own). It changes nothing under HKCU\Software.
HKEY RootOf(RecordPlace place) { return place == RecordPlace::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// A value of exactly type, read into data (size bytes at most); its length
// in bytes, or -1 when there is none, of another type, or longer.
long ReadValue(RecordPlace place, const wchar_t* subKey, const wchar_t* valueName, DWORD type, void* data,
               DWORD size) {
    RegKey key;
    // A key that cannot be opened, whether absent or refused, counts as no value.
    if (RegOpenKeyExW(RootOf(place), subKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Put()) != ERROR_SUCCESS) {
        return -1;
    }
    DWORD got = 0;
    // size goes in as the buffer's capacity and comes back as the bytes stored; a larger value
    // fails with ERROR_MORE_DATA and so reads as none, not cut short.
    if (RegQueryValueExW(key.Get(), valueName, nullptr, &got, static_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
        got != type) {
        return -1;
    }
    return static_cast<long>(size);
}

bool WriteValue(RecordPlace place, const wchar_t* subKey, const wchar_t* valueName, DWORD type, const void* data,
                DWORD size) {
    RegKey key;
    if (RegCreateKeyExW(RootOf(place), subKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.Put(),
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return RegSetValueExW(key.Get(), valueName, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool ReadQword(RecordPlace place, const wchar_t* subKey, const wchar_t* valueName, uint64_t& value) {
    uint64_t read = 0;
    // Only a REG_QWORD of exactly 8 bytes counts.
    if (ReadValue(place, subKey, valueName, REG_QWORD, &read, sizeof read) != static_cast<long>(sizeof read)) {
        return false;
    }
    value = read;
    return true;
}

}  // namespace

uint64_t ReadAcceptedRelease(RecordPlace place, const wchar_t* subKey, const wchar_t* valueName) {
    uint64_t value = 0;
    return ReadQword(place, subKey, valueName, value) ? value : 0;
}

bool RecordAcceptedRelease(RecordPlace place, const wchar_t* subKey, const wchar_t* valueName, uint64_t release) {
    // An equal or lower release succeeds without a write; since a missing record reads as 0, a
    // release of 0 is never written.
    if (release <= ReadAcceptedRelease(place, subKey, valueName)) return true;
    return WriteValue(place, subKey, valueName, REG_QWORD, &release, sizeof release);
}

bool ReadAcceptedFrom(RecordPlace place, const wchar_t* subKey, Text& base) {
    wchar_t value[65];
    // The buffer is 130 bytes; any stored string over that fails the read.
    const long size = ReadValue(place, subKey, kAcceptedFromValue, REG_SZ, value, sizeof value);
    if (size < 0) return false;
    size_t n = static_cast<size_t>(size) / sizeof(wchar_t);
    // Only one trailing terminator is dropped: "/beta" stored in 12 bytes gives n = 6, then 5.
    if (n > 0 && value[n - 1] == L'\0') --n;
    Text read;
    for (size_t i = 0; i < n; ++i) {
        // One control or non-ASCII character rejects the whole value and leaves base unchanged; an
        // empty string gives true with base empty.
        if (value[i] < 0x20 || value[i] > 0x7e) return false;
        read += static_cast<char>(value[i]);
    }
    base = read;
    return true;
}

void RecordAcceptedReleaseFromEverywhere(const wchar_t* subKey, uint64_t release, const Text& base) {
    const std::wstring wide(base.begin(), base.end());  // ASCII
    for (const RecordPlace place : {RecordPlace::Machine, RecordPlace::User}) {
        // An equal record still lets the base be rewritten, after which RecordAcceptedRelease
        // writes nothing.
        if (release < ReadAcceptedRelease(place, subKey, kAcceptedUpdateValue)) continue;
        // The size includes the terminator; when this write fails, this place's release is not
        // raised.
        if (!WriteValue(place, subKey, kAcceptedFromValue, REG_SZ, wide.c_str(),
                        static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)))) {
            continue;
        }
        RecordAcceptedRelease(place, subKey, kAcceptedUpdateValue, release);
    }
}

bool MachineNumber(const wchar_t* subKey, uint64_t& number) {
    for (const RecordPlace place : {RecordPlace::Machine, RecordPlace::User}) {
        // The first place holding a valid number wins, so HKLM's overrides a differing HKCU one.
        if (ReadQword(place, subKey, kMachineNumberValue, number)) return true;
    }
    uint64_t drawn = 0;
    if (!RtlGenRandom(&drawn, sizeof drawn)) return false;
    for (const RecordPlace place : {RecordPlace::Machine, RecordPlace::User}) {
        // Only the first place that accepts the write keeps the number; HKCU is tried only when
        // HKLM refused it.
        if (WriteValue(place, subKey, kMachineNumberValue, REG_QWORD, &drawn, sizeof drawn)) {
            number = drawn;
            return true;
        }
    }
    return false;
}

void RecordAcceptedReleaseEverywhere(const wchar_t* subKey, const wchar_t* valueName, uint64_t release) {
    // Each result is dropped, so a refused HKLM write does not stop the HKCU one.
    RecordAcceptedRelease(RecordPlace::Machine, subKey, valueName, release);
    RecordAcceptedRelease(RecordPlace::User, subKey, valueName, release);
}

uint64_t UtcSecondsNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // 100 ns ticks since 1601-01-01; 11644473600 s lie between 1601 and 1970.
    const uint64_t seconds = ticks / 10000000;
    // Whole seconds, truncated; a clock set before 1970 gives 0 instead of wrapping.
    return seconds > 11644473600ULL ? seconds - 11644473600ULL : 0;
}
