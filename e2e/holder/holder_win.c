/* What a virus scanner does to a program file at the wrong moment: once a
   file matching a pattern appears (the staged new build, say), holds another
   file open without any sharing for a while, so that nothing can rename or
   delete it meanwhile, then lets it go.

   dadude_holder PATTERN FILE MS MARKER
     waits (up to 120 s) for an entry matching PATTERN (a directory search
     pattern such as C:\app\tool.exe.*.part), opens FILE with share mode 0,
     holds it MS milliseconds, then writes the held file's index (decimal,
     the file system's number for it) to MARKER and closes FILE.
   Exit code 0 when it held FILE, 1 when the pattern never matched, 2 when
   FILE could not be opened, 3 on wrong arguments. */
#include <windows.h>
#include <stdlib.h>

int wmain(int argc, wchar_t **argv) {
    if (argc != 5) return 3;
    const DWORD holdMs = (DWORD)wcstoul(argv[3], NULL, 10);
    const ULONGLONG deadline = GetTickCount64() + 120000;
    for (;;) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(argv[1], &data);
        if (find != INVALID_HANDLE_VALUE) {
            FindClose(find);
            break;
        }
        if (GetTickCount64() > deadline) return 1;
        Sleep(1);
    }
    HANDLE file = CreateFileW(argv[2], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 2;
    BY_HANDLE_FILE_INFORMATION info;
    ULONGLONG index = 0;
    if (GetFileInformationByHandle(file, &info))
        index = ((ULONGLONG)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    Sleep(holdMs);
    /* Written before the hold ends: anything that renamed FILE after waiting
       for it has a later change time than the marker. */
    HANDLE marker = CreateFileW(argv[4], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (marker != INVALID_HANDLE_VALUE) {
        char text[24];
        int at = (int)sizeof text;
        do {
            text[--at] = (char)('0' + index % 10);
            index /= 10;
        } while (index > 0);
        DWORD written = 0;
        WriteFile(marker, text + at, (DWORD)(sizeof text - at), &written, NULL);
        CloseHandle(marker);
    }
    CloseHandle(file);
    return 0;
}
