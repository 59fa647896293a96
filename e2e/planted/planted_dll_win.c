/* A DLL planted beside a program under the name of a system DLL
   (winhttp.dll, wintrust.dll, ...), as one that lands in a Downloads folder
   beside DAdude.exe would be. Being loaded runs its DllMain, which is all an
   attacker needs: it appends the loading program's path to a marker file
   beside the DLL, named after the DLL with ".loaded" added. The scenarios
   (e2e/test_dll_search.py) look for that file.

   It exports WinHttpCheckPlatform (answering FALSE), the one function the
   probe (e2e/probe) imports from winhttp.dll, so that the probe starts with
   this DLL as it would with the real one: the scenarios start it to show
   that Wine searches the program's folder first, as Windows does. */
#include <windows.h>

__declspec(dllexport) BOOL WINAPI WinHttpCheckPlatform(void) { return FALSE; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t marker[MAX_PATH + 8];
    const DWORD n = GetModuleFileNameW(instance, marker, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return TRUE;
    lstrcpyW(marker + n, L".loaded");
    HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return TRUE;
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(NULL, program, MAX_PATH);
    DWORD written = 0;
    WriteFile(file, program, length, &written, NULL);
    WriteFile(file, "\r\n", 2, &written, NULL);
    CloseHandle(file);
    return TRUE;
}
