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
    const std::wstring subKey = L"Software\\DAdude-test-" + std::to_wstring(GetCurrentProcessId());
    for (const RecordPlace place : {RecordPlace::Machine, RecordPlace::User}) {
        SCOPED_TRACE(place == RecordPlace::Machine ? "machine" : "user");
        const HKEY root = place == RecordPlace::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        RegDeleteTreeW(root, subKey.c_str());
        for (const wchar_t* value : {kAcceptedUpdateValue, kAcceptedCatalogueValue}) {
            EXPECT_EQ(ReadAcceptedRelease(place, subKey.c_str(), value), 0u) << "none yet";
        }
        const std::pair<uint64_t, uint64_t> steps[] = {{5, 5}, {3, 5}, {5, 5}, {UINT64_MAX - 1, UINT64_MAX - 1}};
        for (const auto& [record, expected] : steps) {
            EXPECT_TRUE(RecordAcceptedRelease(place, subKey.c_str(), kAcceptedUpdateValue, record));
            EXPECT_EQ(ReadAcceptedRelease(place, subKey.c_str(), kAcceptedUpdateValue), expected)
                << "after recording " << record;
        }
        EXPECT_EQ(ReadAcceptedRelease(place, subKey.c_str(), kAcceptedCatalogueValue), 0u)
            << "the catalogue's is its own";
        EXPECT_TRUE(RecordAcceptedRelease(place, subKey.c_str(), kAcceptedCatalogueValue, 2));
        EXPECT_EQ(ReadAcceptedRelease(place, subKey.c_str(), kAcceptedCatalogueValue), 2u);
        EXPECT_EQ(ReadAcceptedRelease(place, subKey.c_str(), kAcceptedUpdateValue), UINT64_MAX - 1);

        HKEY key;
        ASSERT_EQ(RegOpenKeyExW(root, subKey.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
        const DWORD small = 9;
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
    RecordAcceptedReleaseEverywhere(subKey.c_str(), kAcceptedUpdateValue, 7);
    EXPECT_EQ(ReadAcceptedRelease(RecordPlace::Machine, subKey.c_str(), kAcceptedUpdateValue), 7u);
    EXPECT_EQ(ReadAcceptedRelease(RecordPlace::User, subKey.c_str(), kAcceptedUpdateValue), 7u);
    RegDeleteTreeW(HKEY_CURRENT_USER, subKey.c_str());
    EXPECT_EQ(ReadAcceptedRelease(RecordPlace::User, subKey.c_str(), kAcceptedUpdateValue), 0u);
    EXPECT_EQ(ReadAcceptedRelease(RecordPlace::Machine, subKey.c_str(), kAcceptedUpdateValue), 7u);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, subKey.c_str());
}

TEST(AcceptedRelease, UtcSecondsNowIsTheSystemClock) {
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    const uint64_t now = UtcSecondsNow();
    const uint64_t after = static_cast<uint64_t>(std::time(nullptr));
    EXPECT_GE(now + 1, before);
    EXPECT_LE(now, after + 1);
}

}  // namespace
