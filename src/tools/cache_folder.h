// The rules that keep the cache cleaning inside the user's roaming
// application-data folder: which catalogue names name a product's cache
// folder, and which paths a recursive deletion may start from. Free of
// Win32 so they can be tested natively.
#pragma once

#include "util/text.h"

// True when exeName may name a product's cache folder: one program file
// name, ending in ".exe" in any letter case, with more than dots and spaces
// before it. Nothing that could lead elsewhere passes: no separator, drive
// or stream (":"), no "..", no pattern or other character Windows forbids,
// no control character, no "~" (short names alias other folders), no
// device name (CON.exe), and no lead byte without a valid second byte. A
// name from the catalogue that fails names no cache folder at all.
bool IsCacheFolderName(const Text& exeName);

// The cache folder of a product, appData + "\" + exeName + "\", or "" when
// appData is empty or not absolute or exeName is no cache folder name.
Text CacheFolderPath(const Text& appData, const Text& exeName);

// False for the paths a recursive deletion must never start from: empty (or
// only spaces), a drive alone ("C:"), a drive's root ("C:\", "C:/", "C:\\")
// and the current drive's root ("\" or "/"). Leading spaces are skipped first.
bool MayDeleteDirectoryTree(const Text& path);
