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

// The program's log, the executable's path followed by ".log": one line,
// stamped with the local time, for each update that a local obstacle kept
// out, so that whoever looks after the PC can see why the program stays on
// its build. Best effort: nothing is reported when it cannot be written.
constexpr long long kProgramLogLimit = 64 * 1024;  // bytes
void AppendToProgramLog(const Text& path, const Text& line);
