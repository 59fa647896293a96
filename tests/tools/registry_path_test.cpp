// Splitting a stored registry text into key path and value name.
#include <gtest/gtest.h>

#include "tools/registry_path.h"

namespace {

// One table row: a stored registry text and the key path and value name that SplitRegistryPath is
// expected to give for it.
struct SplitCase {
    const char* stored;
    const char* keyPath;
    const char* valueName;
};

TEST(SplitRegistryPath, Table) {
    // The rows cover leading backslashes, which are dropped; a trailing backslash, which gives an
    // empty value name; no separator, which gives an empty key path; and double-byte characters
    // whose trail byte equals the backslash.
    const SplitCase cases[] = {
        {"\\SYSTEM\\CurrentControlSet\\Control\\Class\\0005\\Settings\\filter\\Rear\\DigitalinputMonitor",
         "SYSTEM\\CurrentControlSet\\Control\\Class\\0005\\Settings\\filter\\Rear", "DigitalinputMonitor"},
        {"\\SYSTEM\\CurrentControlSet\\Control\\Class\\0005\\Settings\\filter\\Rear\\DigitalStereoMix",
         "SYSTEM\\CurrentControlSet\\Control\\Class\\0005\\Settings\\filter\\Rear", "DigitalStereoMix"},
        {"Key\\Sub\\Value", "Key\\Sub", "Value"},
        {"\\\\Key\\Value", "Key", "Value"},
        {"Key\\", "Key", ""},
        {"Value", "", "Value"},
        {"\\Value", "", "Value"},
        // 0x95 0x5C is one character: its trail byte is no separator.
        {"Key\\Na\x95\x5c" "me", "Key", "Na\x95\x5c" "me"},
        {"K\x95\x5c\\V", "K\x95\x5c", "V"},
    };
    for (const auto& c : cases) {
        const RegistryValuePath split = SplitRegistryPath(c.stored);
        // The stored text is printed on failure so that the failing row can be found.
        EXPECT_EQ(split.keyPath, c.keyPath) << c.stored;
        EXPECT_EQ(split.valueName, c.valueName) << c.stored;
    }
}

}  // namespace
