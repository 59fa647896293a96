// Starting programs, the shell's verbs, the Control Panel's path and the
// restart of Windows: thin Win32 calls without decisions of their own.
#pragma once

#include <windows.h>

#include <string>

#include "util/text.h"

// Starts the program at path, shown normally, with arguments after its
// quoted path on the command line, and waits at most 1000 ms for it to
// become idle for input. The path is also passed as the application name,
// so a path with spaces can never start another program (C:\My.exe for
// C:\My Tools\x.exe). It runs in workingFolder when one is given, else in
// DAdude's own working folder. False when it could not be started.
bool StartProgram(const std::wstring& path, const Text& arguments = Text(),
                  const std::wstring& workingFolder = std::wstring());

// The system folder's control.exe: the Control Panel, never one found
// beside the program or on the search path.
std::wstring ControlPanelPath();

// ShellExecute without owner, parameters or working directory, shown
// normally. "explore" opens a folder in Explorer, "open" a URL in the
// default browser. False when the shell refused.
bool OpenWithShell(const wchar_t* verb, const Text& target);

// Enables the shutdown privilege and asks Windows to restart, not forced, so
// applications may refuse. False when the privilege could not be enabled or
// Windows refused at once.
bool RestartWindows();
