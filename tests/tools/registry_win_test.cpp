// Registry numbers read and written through one stored text.
#include <gtest/gtest.h>

#include <windows.h>

#include "tools/registry_win.h"
#include "util/handle_win.h"

namespace {

// Each test starts and ends with the whole test tree under HKEY_LOCAL_MACHINE deleted, so a value
// or volatile key left by one test cannot change another test's result.
class RegistryNumber : public ::testing::Test {
protected:
    // Under HKEY_LOCAL_MACHINE, like the loopback values, with the stored
    // texts' leading backslash.
    const wchar_t* base = L"Software\\DAdudeToolsTest";
    // The text handed to the functions under test; keyPath and the value name DigitalStereoMix
    // spell the same location for the direct API calls.
    const Text stored = "\\Software\\DAdudeToolsTest\\Driver\\Rear\\DigitalStereoMix";
    const wchar_t* keyPath = L"Software\\DAdudeToolsTest\\Driver\\Rear";

    void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, base); }
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, base); }

    // Writes a raw value of any type and size, bypassing WriteRegistryNumber; a failed ASSERT here
    // ends only this helper, not the calling test.
    void Store(DWORD type, const void* data, DWORD size) {
        RegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, key.Put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.Get(), L"DigitalStereoMix", 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    // Reads only the value's type, since RRF_RT_ANY accepts every type; the call's result is not
    // checked.
    DWORD StoredType() {
        DWORD type = REG_NONE;
        RegGetValueW(HKEY_LOCAL_MACHINE, keyPath, L"DigitalStereoMix", RRF_RT_ANY, &type, nullptr, nullptr);
        return type;
    }
};

TEST_F(RegistryNumber, MissingKeyReadsZeroAndWriteCreatesEveryLevel) {
    EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, stored), 0u);
    EXPECT_TRUE(WriteRegistryNumber(HKEY_LOCAL_MACHINE, stored, 1));
    EXPECT_EQ(StoredType(), static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, stored), 1u);
    EXPECT_TRUE(WriteRegistryNumber(HKEY_LOCAL_MACHINE, stored, 7));  // existing key opened for writing
    EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, stored), 7u);
}

// The REG_SZ row stores L"1" as 4 bytes, the same size as a DWORD, so only its type can reject it;
// the 2-byte REG_DWORD row shows that size counts as well.
TEST_F(RegistryNumber, OnlyAWholeDwordCounts) {
    const DWORD one = 1;
    const unsigned long long wide = 1;
    const struct {
        DWORD type;
        const void* data;
        DWORD size;
        DWORD expected;
    } cases[] = {
        {REG_DWORD, &one, 4, 1},
        {REG_SZ, L"1", 4, 0},
        {REG_BINARY, &one, 4, 0},
        {REG_QWORD, &wide, 8, 0},
        {REG_DWORD, &one, 2, 0},  // a short DWORD is no number
    };
    for (const auto& c : cases) {
        Store(c.type, c.data, c.size);
        EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, stored), c.expected) << "type " << c.type << " size " << c.size;
    }
    // A string value is rewritten as a DWORD.
    Store(REG_SZ, L"1", 4);
    EXPECT_TRUE(WriteRegistryNumber(HKEY_LOCAL_MACHINE, stored, 1));
    EXPECT_EQ(StoredType(), static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, stored), 1u);
}

// Driver is made volatile, so creating the lasting Rear key below it fails; the write must say so
// and leave nothing to read.
TEST_F(RegistryNumber, AWriteThatCannotBeStoredIsReported) {
    // A lasting key cannot be created below a volatile one.
    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\DAdudeToolsTest\\Driver", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_WRITE, nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
    EXPECT_FALSE(WriteRegistryNumber(HKEY_LOCAL_MACHINE, stored, 1));
    EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, stored), 0u);
}

}  // namespace
