// A stand-in for programs the product starts (the WebView2 bootstrapper, the
// browser, Explorer): it only records that it ran. It appends one line,
// "<its own path>|<its command line>|<its working folder>", to the file named
// by the environment variable DADUDE_RECORD, or to "<its own path>.ran" when
// that is unset, and ends with code 0. Its version resource names the
// WebView2 bootstrapper (recorder.rc).
#include <windows.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring record(MAX_PATH, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"DADUDE_RECORD", &record[0], MAX_PATH);
    record = n > 0 && n < MAX_PATH ? record.substr(0, n) : std::wstring(self, length) + L".ran";

    wchar_t folder[MAX_PATH];
    const DWORD folderLength = GetCurrentDirectoryW(MAX_PATH, folder);
    const std::wstring workingFolder = folderLength < MAX_PATH ? std::wstring(folder, folderLength) : L"?";
    const std::string line = Utf8(std::wstring(self, length)) + "|" + Utf8(GetCommandLineW()) + "|" +
                             Utf8(workingFolder) + "\n";
    // Several recorders may run at once: retry while another holds the file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(file);
            return 0;
        }
        Sleep(20);
    }
    return 1;
}
