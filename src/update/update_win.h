// The update check wired to the real program: WinHTTP, files and process
// start. The decisions live in update_check.h and self_replace.h; this file
// only supplies the operations they use. The window's part (the status
// line, retry, hiding, the up-to-date signal) is the update window's to add.
#pragma once

#include <windows.h>

#include "update/update_check.h"

// The real operations of the check, all but the window's.
UpdateEnvironment WindowsUpdateEnvironment();

// The program's log, the executable's path followed by ".log": one line,
// stamped with the local time, for each update that a local obstacle kept
// out and each time the update server's or the catalogue's signature was
// out of date or not taken, so that whoever looks after the PC can see why
// the program stays on its build. Best effort: nothing is reported when it cannot be written.
// The log's own path is exact; a path within a line may show "?" for what
// code page 936 lacks.
constexpr long long kProgramLogLimit = 64 * 1024;  // bytes
void AppendToProgramLog(const std::wstring& path, const Text& line);
// The running program's log: its exe's path followed by ".log".
void AppendToProgramLog(const Text& line);
