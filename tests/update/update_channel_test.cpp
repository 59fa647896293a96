#include <gtest/gtest.h>

#include "update/update_channel.h"

namespace {

// Only a-z, 0-9 and "-", 1 to 32 of them: a name that could leave the
// server's folder, change case on the way or reach a file is no channel.
TEST(UpdateChannel, NameIsOneTo32OfLowerCaseDigitsAndDash) {
    const struct {
        Text name;
        bool channel;
    } cases[] = {
        {"beta", true},
        {"a", true},
        {"0", true},
        {"-", true},
        {"canary-2", true},
        {"abcdefghijklmnopqrstuvwxyz012345", true},   // 32
        {"abcdefghijklmnopqrstuvwxyz0123456", false}, // 33
        {"", false},
        {"Beta", false},
        {"BETA", false},
        {"beta/", false},
        {"/beta", false},
        {"be/ta", false},
        {"..", false},
        {".", false},
        {"beta.", false},
        {"be\\ta", false},
        {"be ta", false},
        {"beta_1", false},
        {"beta?", false},
        {"beta%2f", false},
        {Text("be\0ta", 5), false},
        {"\xB2\xE2\xCA\xD4", false},  // a CP936 name
        {"\xC3\xA9t\xC3\xA9", false}, // UTF-8 letters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsChannelName(c.name), c.channel) << '"' << c.name << '"';
    }
}

}  // namespace
