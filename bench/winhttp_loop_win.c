/* The peer of a product install in bench/install_vs_curl.py: the least a
 * Windows program must do to save an HTTP body to a file through WinHTTP.
 * One GET, then WinHttpReadData into a 64 KiB buffer and WriteFile until
 * the body ends; no checks beyond the calls' own results, no flush, no
 * rename. What it takes under Wine is the platform's own limit for a
 * download, which the program's install is measured against.
 *
 *   dadude_winhttp_loop.exe http://127.0.0.1:5173/path C:\out.bin
 *
 * Prints the bytes saved and the seconds from the session's opening to the
 * last write (the Wine process's own start is not counted); exit code 0 on a
 * whole 200 answer. */
#include <windows.h>
#include <winhttp.h>
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fwprintf(stderr, L"usage: %ls URL OUTFILE\n", argv[0]);
        return 2;
    }
    wchar_t host[256], path[2048];
    URL_COMPONENTS url;
    ZeroMemory(&url, sizeof url);
    url.dwStructSize = sizeof url;
    url.lpszHostName = host;
    url.dwHostNameLength = sizeof host / sizeof host[0];
    url.lpszUrlPath = path;
    url.dwUrlPathLength = sizeof path / sizeof path[0];
    if (!WinHttpCrackUrl(argv[1], 0, 0, &url)) return 3;
    LARGE_INTEGER frequency, started, ended;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    HINTERNET session = WinHttpOpen(L"loop", WINHTTP_ACCESS_TYPE_NO_PROXY, NULL, NULL, 0);
    HINTERNET connection = session ? WinHttpConnect(session, host, url.nPort, 0) : NULL;
    HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", path, NULL, NULL, NULL, 0) : NULL;
    if (!request || !WinHttpSendRequest(request, NULL, 0, NULL, 0, 0, 0) || !WinHttpReceiveResponse(request, NULL))
        return 4;
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, NULL, &status, &size, NULL);
    if (status != 200) return 5;
    HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (out == INVALID_HANDLE_VALUE) return 6;
    static char buffer[64 * 1024];
    unsigned long long total = 0;
    for (;;) {
        DWORD read = 0, written = 0;
        if (!WinHttpReadData(request, buffer, sizeof buffer, &read)) return 7;
        if (read == 0) break;
        if (!WriteFile(out, buffer, read, &written, NULL) || written != read) return 8;
        total += read;
    }
    CloseHandle(out);
    QueryPerformanceCounter(&ended);
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    printf("%llu %.3f\n", total, (double)(ended.QuadPart - started.QuadPart) / (double)frequency.QuadPart);
    return 0;
}
