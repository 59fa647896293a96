#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "update/accepted_release_win.h"

namespace {

// Per user, never lowered, and only a REG_QWORD counts.
TEST(AcceptedRelease, KeptPerUserNeverLoweredOnlyAsQword) {
    const std::wstring subKey = L"Software\\DAdude-test-" + std::to_wstring(GetCurrentProcessId());
    RegDeleteTreeW(HKEY_CURRENT_USER, subKey.c_str());
    EXPECT_EQ(ReadAcceptedRelease(subKey.c_str()), 0u) << "none yet";
    const std::pair<uint64_t, uint64_t> steps[] = {{5, 5}, {3, 5}, {5, 5}, {UINT64_MAX - 1, UINT64_MAX - 1}};
    for (const auto& [record, expected] : steps) {
        EXPECT_TRUE(RecordAcceptedRelease(subKey.c_str(), record));
        EXPECT_EQ(ReadAcceptedRelease(subKey.c_str()), expected) << "after recording " << record;
    }
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    const DWORD small = 9;
    RegSetValueExW(key, L"AcceptedRelease", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&small), sizeof small);
    RegCloseKey(key);
    EXPECT_EQ(ReadAcceptedRelease(subKey.c_str()), 0u) << "a REG_DWORD is not read as a number";
    RegDeleteTreeW(HKEY_CURRENT_USER, subKey.c_str());
}

}  // namespace
