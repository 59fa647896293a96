/*
 * Exercises the registry records kept as REG_QWORD values under a per-process test key in HKLM and
 * HKCU: an accepted release number for the update and one for the catalogue, the place a release
 * was taken from, and a per-machine number. Each test deletes its key tree with RegDeleteTreeW
 * before or after its checks, so every run begins with no values. Reads go through
 * ReadAcceptedRelease, ReadAcceptedFrom and MachineNumber. Raw Win32 writes then plant values of
 * the wrong type, size or content to show that each reader refuses them.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <ctime>
#include <string>

#include "runtime/accepted_release_win.h"

namespace {

// For the machine and for the user alike: never lowered, only a REG_QWORD
// counts, and the update's and the catalogue's numbers are kept apart. (The
// prefix's user is an administrator under Wine, so the machine's record can
// be written here; a plain user's attempt fails and the user's record is
// still written.)
TEST(AcceptedRelease, KeptPerPlaceNeverLoweredOnlyAsQword) {
    // The process id in the key name keeps two runs of the suite from sharing one key.
    const std::wstring subKey = L"Software\\DAdude-test-" + std::to_wstring(GetCurrentProcessId());
    // Both places go through the same steps, and SCOPED_TRACE labels any failure with the place
    // being checked.
    for (const RecordPlace place : {RecordPlace::Machine, RecordPlace::User}) {
        SCOPED_TRACE(place == RecordPlace::Machine ? "machine" : "user");
        const HKEY root = place == RecordPlace::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        // Clears what an interrupted earlier run left, so the "none yet" reads below start from no
        // key at all.
        RegDeleteTreeW(root, subKey.c_str());
        for (const wchar_t* value : {kAcceptedUpdateValue, kAcceptedCatalogueValue}) {
            EXPECT_EQ(ReadAcceptedRelease(place, subKey.c_str(), value), 0u) << "none yet";
        }
        // Each pair is (value recorded, value expected afterwards). Traced: 5 raises the value
        // from 0 to 5; 3 is lower and leaves 5; 5 again is equal and stays 5; UINT64_MAX - 1
        // raises it, showing the comparison holds at the top of the 64-bit range.
        // RecordAcceptedRelease returns true even when it keeps the higher value.
        const std::pair<uint64_t, uint64_t> steps[] = {{5, 5}, {3, 5}, {5, 5}, {UINT64_MAX - 1, UINT64_MAX - 1}};
        for (const auto& [record, expected] : steps) {
            EXPECT_TRUE(RecordAcceptedRelease(place, subKey.c_str(), kAcceptedUpdateValue, record));
            EXPECT_EQ(ReadAcceptedRelease(place, subKey.c_str(), kAcceptedUpdateValue), expected)
                << "after recording " << record;
        }
        // The update's steps have left the catalogue's value untouched.
        EXPECT_EQ(ReadAcceptedRelease(place, subKey.c_str(), kAcceptedCatalogueValue), 0u)
            << "the catalogue's is its own";
        EXPECT_TRUE(RecordAcceptedRelease(place, subKey.c_str(), kAcceptedCatalogueValue, 2));
        EXPECT_EQ(ReadAcceptedRelease(place, subKey.c_str(), kAcceptedCatalogueValue), 2u);
        // Recording 2 for the catalogue did not lower the update's larger value, since the two are
        // kept under separate names.
        EXPECT_EQ(ReadAcceptedRelease(place, subKey.c_str(), kAcceptedUpdateValue), UINT64_MAX - 1);

        HKEY key;
        ASSERT_EQ(RegOpenKeyExW(root, subKey.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
        const DWORD small = 9;
        // Overwrites the update's record with a 4-byte REG_DWORD of 9. The read must then give 0:
        // neither 9 nor the earlier UINT64_MAX - 1.
        RegSetValueExW(key, kAcceptedUpdateValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&small), sizeof small);
        RegCloseKey(key);
        EXPECT_EQ(ReadAcceptedRelease(place, subKey.c_str(), kAcceptedUpdateValue), 0u)
            << "a REG_DWORD is not read as a number";
        RegDeleteTreeW(root, subKey.c_str());
    }
}

// Recording everywhere raises both; deleting the user's key (a new or wiped
// profile) leaves the machine's.
TEST(AcceptedRelease, TheMachinesRecordOutlivesTheUsers) {
    const std::wstring subKey = L"Software\\DAdude-test-both-" + std::to_wstring(GetCurrentProcessId());
    // One call records 7 under both HKLM and HKCU.
    RecordAcceptedReleaseEverywhere(subKey.c_str(), kAcceptedUpdateValue, 7);
    EXPECT_EQ(ReadAcceptedRelease(RecordPlace::Machine, subKey.c_str(), kAcceptedUpdateValue), 7u);
    EXPECT_EQ(ReadAcceptedRelease(RecordPlace::User, subKey.c_str(), kAcceptedUpdateValue), 7u);
    // Deleting only the user's key stands for a new profile; the machine's value must survive it.
    RegDeleteTreeW(HKEY_CURRENT_USER, subKey.c_str());
    EXPECT_EQ(ReadAcceptedRelease(RecordPlace::User, subKey.c_str(), kAcceptedUpdateValue), 0u);
    EXPECT_EQ(ReadAcceptedRelease(RecordPlace::Machine, subKey.c_str(), kAcceptedUpdateValue), 7u);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, subKey.c_str());
}

TEST(AcceptedRelease, UtcSecondsNowIsTheSystemClock) {
    // Sampling std::time before and after brackets the call. The one-second slack on each side
    // lets UtcSecondsNow round differently from time(): with before = 100, a result of 99 still
    // passes because 99 + 1 >= 100.
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    const uint64_t now = UtcSecondsNow();
    const uint64_t after = static_cast<uint64_t>(std::time(nullptr));
    EXPECT_GE(now + 1, before);
    EXPECT_LE(now, after + 1);
}

// The place noted beside the update's record: written with a release at
// least the record (an equal one moves it), never with a lower one; read
// back only as a REG_SZ of printable ASCII.
TEST(AcceptedRelease, ThePlaceOfARecordMovesOnlyWithIt) {
    const std::wstring subKey = L"Software\\DAdude-test-from-" + std::to_wstring(GetCurrentProcessId());
    // Both hives are cleared because RecordAcceptedReleaseFromEverywhere writes to each of them.
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeW(root, subKey.c_str());
    Text base = "unchanged";
    // With no key, ReadAcceptedFrom returns false and leaves its output argument as it was.
    EXPECT_FALSE(ReadAcceptedFrom(RecordPlace::Machine, subKey.c_str(), base));
    EXPECT_EQ(base, "unchanged");
    const struct {
        uint64_t release;
        Text base;
        uint64_t record;
        Text noted;
    } steps[] = {
        {5, "/staged", 5, "/staged"},
        {4, "", 5, "/staged"},           // lower: neither moves
        {5, "", 5, ""},                  // the same release taken again elsewhere
        {9, "/beta/staged", 9, "/beta/staged"},
        {8, "/beta", 9, "/beta/staged"},
    };
    // Traced: 5 with "/staged" sets both the number and the note; 4 is lower, so neither moves; 5
    // again with "" is equal, so the note becomes "" while the number stays 5; 9 raises both; 8 is
    // lower and leaves 9 with "/beta/staged".
    for (const auto& step : steps) {
        RecordAcceptedReleaseFromEverywhere(subKey.c_str(), step.release, step.base);
        for (const RecordPlace place : {RecordPlace::Machine, RecordPlace::User}) {
            SCOPED_TRACE(std::to_string(step.release) + (place == RecordPlace::Machine ? " machine" : " user"));
            EXPECT_EQ(ReadAcceptedRelease(place, subKey.c_str(), kAcceptedUpdateValue), step.record);
            Text noted;
            // An empty note still reads back as true, so an empty note counts as present and
            // differs from having none.
            EXPECT_TRUE(ReadAcceptedFrom(place, subKey.c_str(), noted));
            EXPECT_EQ(noted, step.noted);
        }
    }
    // Recording with a place touches only the update's number, not the catalogue's.
    EXPECT_EQ(ReadAcceptedRelease(RecordPlace::User, subKey.c_str(), kAcceptedCatalogueValue), 0u);

    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    // Each entry plants a value that ReadAcceptedFrom must refuse: a wrong type, a newline, a
    // letter outside ASCII, and 65 characters, one more than the 64 accepted below.
    const struct {
        const char* name;
        DWORD type;
        std::wstring value;
    } unreadable[] = {
        {"a number", REG_DWORD, std::wstring(L"ab", 2)},
        {"an expandable string", REG_EXPAND_SZ, L"/beta"},
        {"a control character", REG_SZ, L"/be\nta"},
        {"a letter outside ASCII", REG_SZ, L"/b\u00e9ta"},
        {"longer than any base", REG_SZ, std::wstring(65, L'a')},
    };
    for (const auto& u : unreadable) {
        SCOPED_TRACE(u.name);
        // The size counts the terminating NUL, as REG_SZ data normally does.
        RegSetValueExW(key, kAcceptedFromValue, 0, u.type, reinterpret_cast<const BYTE*>(u.value.c_str()),
                       static_cast<DWORD>((u.value.size() + 1) * sizeof(wchar_t)));
        Text noted = "unchanged";
        EXPECT_FALSE(ReadAcceptedFrom(RecordPlace::User, subKey.c_str(), noted));
        EXPECT_EQ(noted, "unchanged");
    }
    // Exactly 64 characters is still read, so the length limit includes 64.
    const std::wstring longest(64, L'a');
    RegSetValueExW(key, kAcceptedFromValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(longest.c_str()),
                   static_cast<DWORD>((longest.size() + 1) * sizeof(wchar_t)));
    Text noted;
    EXPECT_TRUE(ReadAcceptedFrom(RecordPlace::User, subKey.c_str(), noted));
    EXPECT_EQ(noted, Text(64, 'a'));
    RegCloseKey(key);
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeW(root, subKey.c_str());
}

// Reads the machine number straight from one hive, without going through MachineNumber, so the
// test can see which hive holds it. It returns 0 when the key is absent, the query fails, or the
// value is not an 8-byte REG_QWORD.
uint64_t QwordAt(HKEY root, const std::wstring& subKey) {
    uint64_t value = 0;
    DWORD size = sizeof value, type = 0;
    HKEY key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return 0;
    const LONG got = RegQueryValueExW(key, kMachineNumberValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return got == ERROR_SUCCESS && type == REG_QWORD && size == sizeof value ? value : 0;
}

// Creates the key if needed and stores raw data of any type and size under the machine-number
// name, so that ill-formed values can be planted. A failed ASSERT_EQ returns only from this
// helper, not from the test.
void SetMachineNumberValue(HKEY root, const std::wstring& subKey, DWORD type, const void* data, DWORD size) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, kMachineNumberValue, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

// Made once and kept: the machine's first, then the user's; a value of
// another type or size is none and is made anew under HKLM (the prefix's
// user is an administrator, so HKLM can be written here).
TEST(MachineNumber, MadeOnceKeptAndReadMachineFirst) {
    const std::wstring subKey = L"Software\\DAdude-test-machine-" + std::to_wstring(GetCurrentProcessId());
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeW(root, subKey.c_str());

    uint64_t first = 0, again = 0;
    // With both hives cleared, the first call must create a number, and it is expected under HKLM
    // only.
    ASSERT_TRUE(MachineNumber(subKey.c_str(), first));
    EXPECT_EQ(QwordAt(HKEY_LOCAL_MACHINE, subKey), first) << "kept under HKLM";
    EXPECT_EQ(QwordAt(HKEY_CURRENT_USER, subKey), 0u) << "and only there";
    // The second call reads the kept number instead of making a new one.
    ASSERT_TRUE(MachineNumber(subKey.c_str(), again));
    EXPECT_EQ(again, first) << "the same number at every start";

    // Another PC's numbers are not this one's: two fresh draws differ (a
    // constant or a clock-seeded draw would show here).
    const std::wstring otherKey = subKey + L"-other";
    uint64_t other = 0;
    // A fresh key forces a second draw, which must differ from the first.
    ASSERT_TRUE(MachineNumber(otherKey.c_str(), other));
    EXPECT_NE(other, first);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, otherKey.c_str());

    // Two distinct planted values let the test tell which hive was read.
    const uint64_t users = 0x0123456789abcdefULL, machines = 0xfedcba9876543210ULL;
    SetMachineNumberValue(HKEY_CURRENT_USER, subKey, REG_QWORD, &users, sizeof users);
    SetMachineNumberValue(HKEY_LOCAL_MACHINE, subKey, REG_QWORD, &machines, sizeof machines);
    uint64_t read = 0;
    ASSERT_TRUE(MachineNumber(subKey.c_str(), read));
    EXPECT_EQ(read, machines) << "the machine's first";

    // Once HKLM's value is gone, the user's value is returned, and HKLM is not refilled from it.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, subKey.c_str());
    ASSERT_TRUE(MachineNumber(subKey.c_str(), read));
    EXPECT_EQ(read, users) << "then the user's";
    EXPECT_EQ(QwordAt(HKEY_LOCAL_MACHINE, subKey), 0u) << "read, not copied";

    // Each broken entry is planted in both hives. None is an 8-byte REG_QWORD, so MachineNumber
    // must draw a new number, keep it under HKLM and return that same number on the next call. The
    // REG_BINARY case has the right 8 bytes but the wrong type.
    const uint32_t small = 7;
    const Bytes nine(9, 'x');
    const struct {
        const char* name;
        DWORD type;
        const void* data;
        DWORD size;
    } broken[] = {
        {"a REG_DWORD", REG_DWORD, &small, sizeof small},
        {"a REG_BINARY of 8 bytes", REG_BINARY, &machines, sizeof machines},
        {"a REG_QWORD of 4 bytes", REG_QWORD, &small, sizeof small},
        {"a REG_QWORD of 9 bytes", REG_QWORD, nine.data(), 9},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeW(root, subKey.c_str());
        SetMachineNumberValue(HKEY_LOCAL_MACHINE, subKey, b.type, b.data, b.size);
        SetMachineNumberValue(HKEY_CURRENT_USER, subKey, b.type, b.data, b.size);
        uint64_t made = 0;
        ASSERT_TRUE(MachineNumber(subKey.c_str(), made));
        EXPECT_EQ(QwordAt(HKEY_LOCAL_MACHINE, subKey), made) << "made anew where it can be written";
        // The new number is not the planted bytes read another way, neither the 8-byte binary nor
        // the small DWORD.
        EXPECT_NE(made, machines);
        EXPECT_NE(made, uint64_t(small));
        uint64_t kept = 0;
        ASSERT_TRUE(MachineNumber(subKey.c_str(), kept));
        EXPECT_EQ(kept, made);
    }
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeW(root, subKey.c_str());
}

}  // namespace
