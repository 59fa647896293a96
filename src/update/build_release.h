// The release number compiled into this build (CMake's DADUDE_RELEASE,
// 0 when none was given).
//
// It sits in the executable's data as a marker: kBuildReleaseTag followed by
// the number as kBuildReleaseDigits decimal digits, zero-padded. The program
// reads those bytes at run time, so what it uses is what the file holds, and
// the publishing tool finds the tag in the file and signs that number. Only
// build_release.cpp spells the marker out: the tag must occur exactly once in
// the executable.
#pragma once

#include <cstdint>

#include "util/text.h"

#define DADUDE_BUILD_RELEASE_TAG "DAdude build release "
constexpr char kBuildReleaseTag[] = DADUDE_BUILD_RELEASE_TAG;
constexpr size_t kBuildReleaseDigits = 20;

// The number kBuildReleaseDigits decimal digits stand for; false for any
// other text or a number past 64 bits.
bool ParseBuildReleaseDigits(const Text& digits, uint64_t& release);

// The running build's number, read from the marker's bytes (0 when it holds
// none).
uint64_t BuildRelease();
