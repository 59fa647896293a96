// The real file and process operations of the self-replacement: W functions
// with the exact wide paths behind the texts the replacement names them by
// (ProgramPlace), CreateProcessW with the path as application name.
#pragma once

#include <windows.h>

#include <functional>

#include "update/self_replace.h"
#include "util/busy_retry.h"
#include "util/program_place_win.h"

// How long the old build waits for the new one to hold the single-instance
// event. A first start on Windows may be held up by an antivirus scan of the
// new file, which takes seconds; a minute leaves room for a slow machine,
// and the emulated 32-bit test Wine shows the window within it too.
constexpr DWORD kNewBuildStartWait = 60000;  // ms

// Starts exePath (application name and command line the bare path) and
// waits until running() is true (Running), the process ends (Ended) or
// waitMs pass (Silent: the process is then ended, and waited for, so that
// its file is free).
NewBuildStart StartAndAwaitRunning(const std::wstring& exePath, const std::function<bool()>& running, DWORD waitMs);

// The replacement's paths are texts of place (its exePathText and what is
// named after it); one that is not names no file. Renames that another
// program's hold refuses are tried again for up to busyCapMs (tests make it
// short).
ReplacementSystem WindowsReplacementSystem(const ProgramPlace& place, unsigned busyCapMs = kBusyWaitCapMs);
