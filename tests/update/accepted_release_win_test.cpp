/*
 * Tests the per-user accepted-release numbers kept in the registry. Each run works in its own
 * subkey under the current user, named with the process id, and deletes it before and after.
 * Recording a lower number keeps the higher one, the update's and the catalogue's values stay
 * separate, and a value of another registry type reads as zero.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "update/accepted_release_win.h"

namespace {

// Per user, never lowered, only a REG_QWORD counts, and the update's and the
// catalogue's numbers are kept apart.
TEST(AcceptedRelease, KeptPerUserNeverLoweredOnlyAsQword) {
    const std::wstring subKey = L"Software\\DAdude-test-" + std::to_wstring(GetCurrentProcessId());
    // Clears anything left by an earlier run with the same process id, so the first reads start
    // from zero.
    RegDeleteTreeW(HKEY_CURRENT_USER, subKey.c_str());
    for (const wchar_t* value : {kAcceptedUpdateValue, kAcceptedCatalogueValue}) {
        EXPECT_EQ(ReadAcceptedRelease(subKey.c_str(), value), 0u) << "none yet";
    }
    // Each pair is the number recorded, then the number read back: recording 3 after 5 still reads
    // 5, and UINT64_MAX - 1 checks that values past 32 bits survive.
    const std::pair<uint64_t, uint64_t> steps[] = {{5, 5}, {3, 5}, {5, 5}, {UINT64_MAX - 1, UINT64_MAX - 1}};
    for (const auto& [record, expected] : steps) {
        EXPECT_TRUE(RecordAcceptedRelease(subKey.c_str(), kAcceptedUpdateValue, record));
        EXPECT_EQ(ReadAcceptedRelease(subKey.c_str(), kAcceptedUpdateValue), expected) << "after recording " << record;
    }
    EXPECT_EQ(ReadAcceptedRelease(subKey.c_str(), kAcceptedCatalogueValue), 0u) << "the catalogue's is its own";
    EXPECT_TRUE(RecordAcceptedRelease(subKey.c_str(), kAcceptedCatalogueValue, 2));
    EXPECT_EQ(ReadAcceptedRelease(subKey.c_str(), kAcceptedCatalogueValue), 2u);
    EXPECT_EQ(ReadAcceptedRelease(subKey.c_str(), kAcceptedUpdateValue), UINT64_MAX - 1);

    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    // Writes a REG_DWORD directly over the stored value, bypassing RecordAcceptedRelease.
    const DWORD small = 9;
    RegSetValueExW(key, kAcceptedUpdateValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&small), sizeof small);
    RegCloseKey(key);
    EXPECT_EQ(ReadAcceptedRelease(subKey.c_str(), kAcceptedUpdateValue), 0u) << "a REG_DWORD is not read as a number";
    RegDeleteTreeW(HKEY_CURRENT_USER, subKey.c_str());
}

}  // namespace
