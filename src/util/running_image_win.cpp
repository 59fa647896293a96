#include "util/running_image_win.h"

#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "util/encoding_win.h"
#include "util/volume_win.h"
#include "util/handle_win.h"
#include "util/local_path.h"

namespace {

// Opened for its attributes only, shared for everything: asking never gets in
// the way of the program or of the rename that follows. flags: with
// FILE_FLAG_OPEN_REPARSE_POINT a link is taken as itself.
bool StampOfPath(const std::wstring& path, DWORD flags, FileStamp& stamp) {
    FileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | flags, nullptr));
    return file && StampOf(file.Get(), stamp);
}

// The full path of the process's program; empty when the process cannot be
// asked (a protected one, or one that has just ended).
std::wstring ImagePath(DWORD processId) {
    KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return std::wstring();
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (QueryFullProcessImageNameW(process.Get(), 0, &buffer[0], &size)) {
            buffer.resize(size);
            return buffer;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        buffer.resize(buffer.size() * 4);
    }
    return std::wstring();
}

}  // namespace

bool ImageOnLocalFixedDrive(const std::wstring& image) {
    if (!IsDriveLetterPath(image)) return false;
    const wchar_t root[] = {image[0], L':', L'\\', L'\0'};
    return GetDriveTypeW(root) == DRIVE_FIXED;
}

bool ProgramFileRunning(const Text& path) {
    // A link that another user put under the program file's name is no
    // program that runs: the rename replaces the link, not what it points to.
    FileStamp target;
    if (!StampOfPath(Widen(path), FILE_FLAG_OPEN_REPARSE_POINT, target)) return false;
    FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));  // INVALID_HANDLE_VALUE on failure
    if (!snapshot) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        const std::wstring image = ImagePath(entry.th32ProcessID);
        FileStamp running;
        // Another process's program on a share, a mapped or removable drive
        // or a device is never opened: asking for its identity would make
        // the PC contact that host (and offer it the user's logon). Such a
        // program is no file of a local install folder either.
        if (ImageOnLocalFixedDrive(image) && StampOfPath(image, 0, running) && running.volume == target.volume &&
            running.index == target.index) {
            return true;
        }
    }
    return false;
}
