#include "runtime/program_log_win.h"

#include <windows.h>

#include "util/program_place_win.h"
#include "util/handle_win.h"

// Grows by a line at a time; once it would pass kProgramLogLimit it starts
// afresh, so it stays small however often an update is kept out. The folder
// may be writable by others: a name that is a directory, a link or a second
// name of some other file is left alone and nothing is written.
void AppendToProgramLog(const std::wstring& path, const Text& line) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.Get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        info.nNumberOfLinks != 1) {
        return;
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    // "YYYY-MM-DD hh:mm:ss ", each field zero-padded to its width.
    Text stamp;
    const auto field = [&stamp](unsigned value, size_t width, char after) {
        Text digits = NumberToText(static_cast<long long>(value));
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        stamp += digits;
        stamp += after;
    };
    field(now.wYear, 4, '-');
    field(now.wMonth, 2, '-');
    field(now.wDay, 2, ' ');
    field(now.wHour, 2, ':');
    field(now.wMinute, 2, ':');
    field(now.wSecond, 2, ' ');
    const Text entry = stamp + line.substr(0, 1024) + "\r\n";
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size)) return;
    LARGE_INTEGER at;
    at.QuadPart = size.QuadPart + static_cast<LONGLONG>(entry.size()) > kProgramLogLimit ? 0 : size.QuadPart;
    if (!SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN)) return;
    if (at.QuadPart == 0 && !SetEndOfFile(file.Get())) return;
    DWORD written = 0;
    WriteFile(file.Get(), entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
}

void AppendToProgramLog(const Text& line) { AppendToProgramLog(executablePath() + L".log", line); }
