/* The 32-bit smoke tier's probe: a 32-bit program that needs the same system
   libraries as DAdude.exe and ends with exit code 32 when each of them loaded
   and answered. Started once before the scenarios, so that a prefix without
   its 32-bit half, or a loader that cannot start, fails the tier at once and
   says why, instead of costing one emulated start per attempt. Any other exit
   code names the first library that did not answer. */
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <winhttp.h>

int main(void) {
    BOOL wow64 = FALSE;
    /* A 32-bit process in the 64-bit prefix runs under WoW64. */
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return 1;
    if (GetSystemMetrics(SM_CXSCREEN) < 0) return 2;                 /* user32 */
    if (!GetStockObject(DEFAULT_GUI_FONT)) return 3;                 /* gdi32 */
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
    if (!InitCommonControlsEx(&controls)) return 4;                  /* comctl32 */
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key) != ERROR_SUCCESS) return 5; /* advapi32 */
    RegCloseKey(key);
    if (FAILED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED))) return 6; /* ole32 */
    CoUninitialize();
    wchar_t path[MAX_PATH];
    if (FAILED(SHGetFolderPathW(NULL, CSIDL_APPDATA, NULL, 0, path))) return 7; /* shell32 */
    if (!WinHttpCheckPlatform()) return 8;                           /* winhttp */
    return 32;
}
