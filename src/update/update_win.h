// The update check wired to the real program: WinHTTP, files and process
// start. The decisions live in update_check.h and self_replace.h; this file
// only supplies the operations they use. The window's part (the status
// line, retry, hiding, the up-to-date signal) is the update window's to add.
#pragma once

#include <windows.h>

#include "update/update_check.h"

// The base of the channel that HKEY_LOCAL_MACHINE\subKey's REG_SZ "Channel"
// names (update_channel.h): "/NAME", or "" for the default channel when
// there is none. A value there that names no channel (another type, too
// long, a character outside a-z, 0-9 and "-", empty) is ignored with a line
// in the program's log.
Text ChannelBaseFromRegistry(const wchar_t* subKey);

// The real operations of the check, all but the window's; updateBase from
// HKLM Software\DAdude's Channel.
UpdateEnvironment WindowsUpdateEnvironment();
