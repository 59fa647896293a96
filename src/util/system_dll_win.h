// DLLs outside the KnownDLLs come from System32 only.
//
// Windows looks for a DLL that a program imports, or loads by its bare name,
// in the program's own folder before System32, unless it is a KnownDLL. The
// program runs with the highest rights it can get from wherever it was saved
// (a Downloads folder, say), so a DLL that lands beside it must never be
// taken. Hence:
//  - the exe imports only DLLs that have been KnownDLLs since Windows 7
//    (kernel32, user32, gdi32, advapi32, shell32, ole32, oleaut32, shlwapi,
//    msvcrt, ...) and comctl32, which its manifest takes from the
//    side-by-side assembly; the test dll_imports (scripts/check-imports)
//    reads the import table;
//  - every other DLL (winhttp, bcrypt, wintrust, crypt32) is never linked:
//    system_dll_win.cpp defines its functions under their own names and
//    signatures, as forwarders that load the DLL from System32 on first use.
//    Callers call them as they would any Win32 function; how to add one is
//    described there;
//  - the entry point first calls RestrictDllSearchToSystem32, so that what
//    the system's own DLLs load later by bare name comes from System32 too.
#pragma once

#include <windows.h>

// Makes System32 the only folder searched for a DLL given by bare name, for
// the whole process (SetDefaultDllDirectories, when the system has it:
// Windows 8 on, and Windows 7 with update KB2533623; without it, only the
// current directory is taken out of the search).
void RestrictDllSearchToSystem32();

// fileName ("winhttp.dll") loaded from System32 only, dependencies included;
// null when it is not there. The module stays loaded for the process.
HMODULE LoadSystemDll(const wchar_t* fileName);
