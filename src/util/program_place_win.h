// The program's own place: the running executable's folder and name as the
// system gives them, and the exact wide path behind the core's CP936 texts
// that name files there.
#pragma once

#include <string>

#include "util/text.h"

// The running executable's directory without a trailing backslash, and its
// file name with extension, as the system gives them.
std::wstring runDirectory();
std::wstring executableName();
std::wstring executablePath();

// The program's own place for the portable core, which names files by CP936
// texts: the run directory and the exe's name narrowed (a "?" for each
// character that code page 936 lacks), to which it appends names of its own
// (".bak", ".pieces") and the server's (update list lines). ExactPath gives
// the wide path behind such a text: the exe's path or its directory as the
// system gave it, followed by the rest widened. Empty for a text that starts
// with neither, so nothing narrowed on the way reaches a file.
struct ProgramPlace {
    std::wstring directory;  // without a trailing separator
    std::wstring name;
    Text directoryText, nameText;

    static ProgramPlace Of(const std::wstring& exePath);
    static ProgramPlace Running() { return Of(executablePath()); }
    std::wstring exePath() const { return directory + L"\\" + name; }
    Text exePathText() const { return directoryText + "\\" + nameText; }
    std::wstring ExactPath(const Text& path) const;
};
