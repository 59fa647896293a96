// Sizes in the program's windows are written for 96 dots per inch. On a
// display of another density each is scaled by dpi / 96 and rounded to the
// nearest pixel, halves away from zero, so that a font height given as a
// negative number (a character height) stays negative and shrinks or grows
// alike in both signs.
#pragma once

constexpr int kBaseDpi = 96;

// value at 96 DPI, as it is at dpi; a dpi of zero or less counts as 96.
int ScaleToDpi(int value, int dpi);
