// The program's small log beside its exe, for whoever looks after the PC.
#pragma once

#include <string>

#include "util/text.h"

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
