/*
 * Thin wrappers over Win32 process, shell and shutdown calls, with no shared state and no required
 * call order. StartProgram builds a quoted command line for CreateProcessW and wraps the returned
 * process and thread handles in KernelHandle objects. ControlPanelPath asks for the system folder.
 * OpenWithShell passes one verb to ShellExecuteW. RestartWindows enables the shutdown privilege
 * before asking Windows to reboot.
 */
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "tools/process_win.h"
#include "util/encoding_win.h"
#include "util/handle_win.h"

bool StartProgram(const std::wstring& application, const Text& arguments, const std::wstring& workingFolder) {
    if (application.empty()) return false;
    // The path is the application name; the command line repeats it quoted
    // only so that the program sees its own name as argument zero.
    std::wstring commandLine = L"\"" + application + L"\"";
    // Arguments are added after one space only when not empty, so "C:\a b\x.exe" with "/s" gives
    // "\"C:\a b\x.exe\" /s", and with no arguments only the quoted path.
    if (!TextFromBytes(arguments).empty()) commandLine += L" " + Widen(arguments);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info = {};
    const wchar_t* folder = workingFolder.empty() ? nullptr : workingFolder.c_str();
    // The command line goes in as a writable buffer rather than c_str(), because CreateProcessW
    // may modify the string it is given.
    if (!CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder,
                        &startup, &info))
        return false;
    KernelHandle process(info.hProcess);
    KernelHandle thread(info.hThread);
    // The wait's result is not checked: a program that is still busy after 1000 ms, or never waits
    // for input, still counts as started.
    WaitForInputIdle(process.Get(), 1000);
    return true;
}

std::wstring ControlPanelPath() {
    wchar_t buffer[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    // GetSystemDirectoryW gives 0 on failure and the needed size, counting the NUL, when the
    // buffer is too small, so n >= MAX_PATH means the path did not fit.
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    return std::wstring(buffer, n) + L"\\control.exe";
}

bool OpenWithShell(const wchar_t* verb, const Text& target) {
    const HINSTANCE result = ShellExecuteW(nullptr, verb, Widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success with a value above 32; smaller values are error codes.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool RestartWindows() {
    KernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put())) return false;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) return false;
    // AdjustTokenPrivileges succeeds even when it could not grant the
    // privilege; only the thread's last error tells (ERROR_NOT_ALL_ASSIGNED).
    SetLastError(ERROR_SUCCESS);
    AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr);
    if (GetLastError() != ERROR_SUCCESS) return false;
    // EWX_REBOOT without EWX_FORCE, so running applications may still block the restart.
    return ExitWindowsEx(EWX_REBOOT, 0) != FALSE;
}
