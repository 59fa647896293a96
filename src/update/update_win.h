// The update check wired to the real program: WinHTTP, files, the update
// window and process start. The decisions live in update_check.h and
// self_replace.h; this file only supplies the operations they use.
#pragma once

#include <windows.h>

#include "update/update_check.h"

// The update check thread's routine (started by the update window at its
// first activation and on every retry). Joins a COM apartment, runs one
// check, and returns 0; a successful update ends the program instead.
DWORD WINAPI UpdateCheckThread(LPVOID parameter);

// The real operations of the check, for the thread above.
UpdateEnvironment WindowsUpdateEnvironment();
