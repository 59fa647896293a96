// Desktop shortcuts through the shell link object.
#pragma once

#include <string>

#include "util/text.h"

// The current user's desktop directory with a trailing backslash; empty when
// the shell cannot say. Kept in UTF-16 so a user name outside code page 936
// still gives a usable path.
std::wstring DesktopFolder();

// Writes (or overwrites) a shell link at shortcutPath pointing at target, shown
// with SW_SHOW. The calling thread must have joined a COM apartment.
bool CreateShortcut(const std::wstring& shortcutPath, const Text& target);
