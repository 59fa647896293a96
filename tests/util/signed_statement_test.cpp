#include "util/signed_statement.h"

#include <gtest/gtest.h>

namespace {

// A statement vouches while the clock is before its expiry, and not when
// its expiry lies further ahead than any the publishing tool signs (with
// room for a client clock that runs late).
TEST(SignedStatement, FreshnessAt) {
    const uint64_t now = 1767225600;
    const struct {
        uint64_t expires, now;
        Freshness expected;
    } cases[] = {
        {now + 1, now, Freshness::Current},
        {now, now, Freshness::Expired},
        {now - 1, now, Freshness::Expired},
        {1, UINT64_MAX, Freshness::Expired},
        {now + kMaxSignedLifetimeSeconds, now, Freshness::Current},
        {now + kMaxVouchedAheadSeconds, now, Freshness::Current},
        {now + kMaxVouchedAheadSeconds + 1, now, Freshness::TooFarAhead},
        {UINT64_MAX, now, Freshness::TooFarAhead},
        {UINT64_MAX, 0, Freshness::TooFarAhead},  // a clock that reads nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FreshnessAt(c.expires, c.now), c.expected) << c.expires << " at " << c.now;
    }
}

TEST(SignedStatement, Hex) {
    EXPECT_EQ(HexOf(Bytes("\x00\x0f\xf0\xff", 4)), "000ff0ff");
    const std::pair<Text, bool> cases[] = {{"", true}, {"00ff", true}, {"0", false}, {"0F", false}, {"0g", false}};
    for (const auto& [hex, ok] : cases) {
        Bytes out = "x";
        EXPECT_EQ(BytesOfHex(hex, out), ok) << hex;
        if (ok) {
            EXPECT_EQ(HexOf(out), hex);
        }
    }
}

// One field as both statements read it: a decimal number greater than 0
// without sign or leading zero that fits 64 bits, or exactly the hex digits
// asked for in lower case; always ended by LF, and at moves past the line
// only when the field is taken.
TEST(SignedStatement, TakeStatementField) {
    const struct {
        const char* name;
        Bytes text;
        size_t hexDigits;  // 0: a number
        bool taken;
        uint64_t number;
    } cases[] = {
        {"a number", "release 42\n", 0, true, 42},
        {"the largest number", "release 18446744073709551615\n", 0, true, UINT64_MAX},
        {"past 64 bits", "release 18446744073709551616\n", 0, false, 0},
        {"zero", "release 0\n", 0, false, 0},
        {"a leading zero", "release 042\n", 0, false, 0},
        {"a sign", "release +42\n", 0, false, 0},
        {"no value", "release \n", 0, false, 0},
        {"no LF", "release 42", 0, false, 0},
        {"CR LF", "release 42\r\n", 0, false, 0},
        {"another name", "releases 42\n", 0, false, 0},
        {"no space", "release42\n", 0, false, 0},
        {"hex of the width", "list 0a\n", 2, true, 0},
        {"hex too short", "list a\n", 2, false, 0},
        {"hex too long", "list 0a0\n", 2, false, 0},
        {"upper-case hex", "list 0A\n", 2, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes text = "x" + c.text + "next";
        size_t at = 1;
        uint64_t number = 7;
        const char* name = c.hexDigits == 0 ? "release" : "list";
        EXPECT_EQ(TakeStatementField(text, at, name, c.hexDigits, c.hexDigits == 0 ? &number : nullptr), c.taken);
        EXPECT_EQ(at, c.taken ? 1 + c.text.size() : 1);
        EXPECT_EQ(number, c.taken && c.hexDigits == 0 ? c.number : 7);
    }
}

}  // namespace

// What the publishing tool signs and the program takes: up to 2^53, and no
// more than 1000 above a kept floor; below the floor is the caller's case.
TEST(SignedStatement, StepOverFloor) {
    const struct {
        uint64_t release, floor;
        ReleaseStep step;
    } cases[] = {
        {1, 0, ReleaseStep::Believable},
        {kMaxRelease, 0, ReleaseStep::Believable},
        {kMaxRelease + 1, 0, ReleaseStep::PastTheCap},
        {UINT64_MAX, 0, ReleaseStep::PastTheCap},
        {UINT64_MAX, UINT64_MAX, ReleaseStep::PastTheCap},
        {1005, 5, ReleaseStep::Believable},
        {1006, 5, ReleaseStep::TooFarAboveTheFloor},
        {kMaxRelease, kMaxRelease - 1000, ReleaseStep::Believable},
        {kMaxRelease, kMaxRelease - 1001, ReleaseStep::TooFarAboveTheFloor},
        {kMaxRelease + 1, kMaxRelease, ReleaseStep::PastTheCap},
        {3, 5, ReleaseStep::Believable},
        {5, 5, ReleaseStep::Believable},
        {5000, 0, ReleaseStep::Believable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StepOverFloor(c.release, c.floor), c.step) << c.release << " over " << c.floor;
    }
    EXPECT_EQ(ReleaseStepProblem(ReleaseStep::PastTheCap, kMaxRelease + 1, 0),
              "release 9007199254740993 is past the cap 9007199254740992");
    EXPECT_EQ(ReleaseStepProblem(ReleaseStep::TooFarAboveTheFloor, 1006, 5), "release 1006 is more than 1000 above 5");
}
