#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "update/update_win.h"
#include "util/file_io_win.h"
#include "util/program_place_win.h"

namespace {

// The lines of the test program's own log (the running exe's path + ".log").
size_t LogLines() {
    Bytes content;
    if (!ReadWholeFile(executablePath() + L".log", content)) return 0;
    return SplitText(content, "\r\n").size();
}

// The channel comes from HKLM's REG_SZ "Channel": a channel name gives its
// base; a value that is there but names none is ignored with one log line;
// no value (or no key) is the default channel, silently.
TEST(UpdateChannelRegistry, OnlyAChannelNameInAStringValueGivesABase) {
    const std::wstring subKey = L"Software\\DAdude-channel-test-" + std::to_wstring(GetCurrentProcessId());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, subKey.c_str());
    size_t before = LogLines();
    EXPECT_EQ(ChannelBaseFromRegistry(subKey.c_str()), "") << "no key";
    EXPECT_EQ(LogLines(), before);

    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(ChannelBaseFromRegistry(subKey.c_str()), "") << "no value";
    EXPECT_EQ(LogLines(), before);

    const auto setString = [key](DWORD type, const std::wstring& value, DWORD bytes) {
        RegSetValueExW(key, L"Channel", 0, type, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
    };
    const struct {
        const char* name;
        DWORD type;
        std::wstring value;
        int bytesOver;  // added to the bytes of value and its NUL
        Text base;
    } cases[] = {
        {"beta", REG_SZ, L"beta", 0, "/beta"},
        {"without its NUL", REG_SZ, L"beta", -2, "/beta"},
        {"32 characters", REG_SZ, L"abcdefghijklmnopqrstuvwxyz-01234", 0, "/abcdefghijklmnopqrstuvwxyz-01234"},
        {"33 characters", REG_SZ, L"abcdefghijklmnopqrstuvwxyz-012345", 0, ""},
        {"far too long", REG_SZ, std::wstring(300, L'a'), 0, ""},
        {"empty", REG_SZ, L"", 0, ""},
        {"upper case", REG_SZ, L"Beta", 0, ""},
        {"a slash", REG_SZ, L"beta/x", 0, ""},
        {"a parent", REG_SZ, L"..", 0, ""},
        {"a letter outside ASCII", REG_SZ, L"b\u00e9ta", 0, ""},
        {"a letter whose low byte is ASCII", REG_SZ, L"b\u0165ta", 0, ""},  // U+0165: low byte 'e'
        {"an expandable string", REG_EXPAND_SZ, L"beta", 0, ""},
        {"a multi-string", REG_MULTI_SZ, std::wstring(L"beta\0", 5), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setString(c.type, c.value, static_cast<DWORD>((c.value.size() + 1) * sizeof(wchar_t) + c.bytesOver));
        before = LogLines();
        EXPECT_EQ(ChannelBaseFromRegistry(subKey.c_str()), c.base);
        EXPECT_EQ(LogLines(), before + (c.base.empty() ? 1 : 0)) << "one log line for a value ignored";
    }
    const DWORD number = 7;
    RegSetValueExW(key, L"Channel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    before = LogLines();
    EXPECT_EQ(ChannelBaseFromRegistry(subKey.c_str()), "") << "a number";
    EXPECT_EQ(LogLines(), before + 1);
    RegCloseKey(key);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, subKey.c_str());
}

}  // namespace
