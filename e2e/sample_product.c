/* The sample catalogue's product program: a window-less program that shows
   where it was installed, so a demo run can launch it from its shortcut.
   Built without the C runtime to stay a few kilobytes:
   x86_64-w64-mingw32-gcc -Os -s -nostdlib -e ProductMain -mwindows sample_product.c -lkernel32 -luser32 */
#include <windows.h>

void ProductMain(void) {
    wchar_t path[MAX_PATH];
    if (!GetModuleFileNameW(NULL, path, MAX_PATH)) path[0] = 0;
    MessageBoxW(NULL, path, L"DAdude sample product", MB_OK | MB_ICONINFORMATION);
    ExitProcess(0);
}
