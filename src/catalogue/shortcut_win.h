// Desktop shortcuts through the shell link object.
#pragma once

#include <string>

#include "util/text.h"

// The current user's desktop directory with a trailing backslash; empty when
// the shell cannot say. Kept in UTF-16 so a user name outside code page 936
// still gives a usable path.
std::wstring DesktopFolder();

// Writes a shell link at shortcutPath pointing at target, shown with SW_SHOW.
// An existing entry there is replaced only when it is a shell link (its file
// starts with the link header, IsShellLinkHeader); anything else is left as
// it is and the result is false. The calling thread must have joined a COM
// apartment.
bool CreateShortcut(const std::wstring& shortcutPath, const Text& target);
