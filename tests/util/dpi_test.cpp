#include <gtest/gtest.h>

#include "util/dpi.h"

namespace {

// The sizes that matter: the windows' outer sizes, control edges, the list's
// column widths and margin, the two font heights (negative), the menu's
// 3-pixel offset; at the settings Windows offers and at odd ones.
TEST(ScaleToDpi, RoundsToTheNearestPixelHalvesAwayFromZero) {
    const struct {
        int value, dpi, expected;
    } cases[] = {
        {452, 96, 452}, {196, 96, 196}, {-12, 96, -12}, {3, 96, 3},   // unchanged at 96
        {452, 192, 904}, {-15, 192, -30}, {35, 192, 70},              // 200 %
        {399, 120, 499}, {3, 120, 4}, {-12, 120, -15},                // 125 %: 498.75, 3.75
        {5, 144, 8}, {-15, 144, -23}, {1, 144, 2}, {-1, 144, -2},     // 150 %: halves go outward
        {7, 168, 12}, {80, 168, 140},                                 // 175 %: 12.25
        {100, 97, 101}, {47, 97, 47}, {-48, 97, -49},                 // odd: 101.04, 47.49, 48.5
        {0, 192, 0}, {380, 0, 380}, {380, -5, 380},                   // no DPI: as at 96
        {1 << 24, 384, 1 << 26},                                      // no overflow on the way
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScaleToDpi(c.value, c.dpi), c.expected) << c.value << " at " << c.dpi;
    }
}

}  // namespace
