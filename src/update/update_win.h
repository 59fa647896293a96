// The update check wired to the real program: WinHTTP, files and process
// start. The decisions live in update_check.h and self_replace.h; this file
// only supplies the operations they use. The window's part (the status
// line, retry, hiding, the up-to-date signal) is the update window's to add.
#pragma once

#include <windows.h>

#include "update/update_check.h"

// The real operations of the check, all but the window's.
UpdateEnvironment WindowsUpdateEnvironment();
