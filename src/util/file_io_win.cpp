/*
 * Reads and writes whole files by UTF-16 path, makes a file's folders, and renames while another
 * program's hold lasts. Reads and writes loop in chunks of at most 1 << 24 bytes.
 * MoveFileWhileBusy hands each MoveFileExW refusal to AfterRefusal, whose Busy or Failed answer
 * goes back to RetryWhileBusy, which sleeps between tries. WriteFileWithDirs first runs
 * EnsureDirectoryOf, which takes the folder from DirectoryPartW, creates it with
 * SHCreateDirectoryExW, and checks that a directory really stands there.
 */
#include "util/file_io_win.h"

#include <algorithm>

#include <windows.h>
#include <shlobj.h>

#include "util/handle_win.h"

namespace {

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteAll(HANDLE file, const Bytes& content) {
    size_t done = 0;
    while (done < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 24));
        DWORD written = 0;
        // A call that succeeds yet writes nothing would loop forever, so it counts as a failure.
        if (!WriteFile(file, content.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

}  // namespace

std::wstring DirectoryPartW(const std::wstring& path) {
    std::wstring p;
    p.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        const wchar_t c = path[i] == L'/' ? L'\\' : path[i];
        p += c;
        // Only a pair collapses: C:/a//b.txt gives C:\a\, but three separators in a row leave two.
        if (c == L'\\' && i + 1 < path.size() && (path[i + 1] == L'\\' || path[i + 1] == L'/')) ++i;
    }
    const size_t last = p.rfind(L'\\');
    return last == std::wstring::npos ? std::wstring() : p.substr(0, last + 1);
}

bool FileBusyError(unsigned long error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

BusyTry AfterRefusal(unsigned long error, const std::wstring& target) {
    // Only the three busy codes can lead to another try; every other error ends the retries at
    // once.
    if (!FileBusyError(error)) return BusyTry::Failed;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return BusyTry::Failed;
    return BusyTry::Busy;
}

bool MoveFileWhileBusy(const std::wstring& from, const std::wstring& to, unsigned long flags, unsigned busyCapMs) {
    const std::wstring& source = from;
    const std::wstring& target = to;
    return RetryWhileBusy(
        [&] {
            if (MoveFileExW(source.c_str(), target.c_str(), flags)) return BusyTry::Done;
            return AfterRefusal(GetLastError(), target);
        },
        [](unsigned ms) { Sleep(ms); }, busyCapMs);
}

bool FileExists(const std::wstring& path) {
    const std::wstring wide = path.c_str();  // up to a NUL, as a Text path ended
    if (wide.empty() || wide.find_first_of(L"*?<>\"") != std::wstring::npos) return false;
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW(wide.c_str(), &data));
    return find.Valid();
}

bool ReadWholeFile(const std::wstring& path, Bytes& content) {
    // The cap is half of size_t's range, and no tooLarge flag is asked for.
    return ReadFileUpTo(path, static_cast<size_t>(-1) / 2, content);
}

bool ReadFileUpTo(const std::wstring& path, size_t maxBytes, Bytes& content, bool* tooLarge) {
    // Sharing read, write and delete lets the read go on beside other programs' handles, which is
    // how the size can change while it is read.
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) return false;
    // The cast comes only after the negative check, so this comparison is unsigned and exact.
    if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        if (tooLarge) *tooLarge = true;
        return false;
    }
    Bytes data(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 24));
        DWORD got = 0;
        if (!ReadFile(file.Get(), &data[done], chunk, &got, nullptr)) return false;
        if (got == 0) break;  // the file shrank while we read it
        done += got;
    }
    // The buffer is trimmed to what arrived, and content is swapped in only on success, so every
    // failure leaves the caller's content as it was.
    data.resize(done);
    content.swap(data);
    return true;
}

bool EnsureDirectoryOf(const std::wstring& path) {
    const std::wstring directory = DirectoryPartW(path);
    if (directory.empty()) return false;
    if (FileExists(directory)) return true;
    const std::wstring& wide = directory;
    const int result = SHCreateDirectoryExW(nullptr, wide.c_str(), nullptr);
    // "Already exists" is also the answer when a file holds the name: only a
    // real directory counts, or the caller would write into nowhere.
    return (result == ERROR_SUCCESS || result == ERROR_ALREADY_EXISTS || result == ERROR_FILE_EXISTS) &&
           IsDirectory(wide);
}

bool WriteFileWithDirs(const std::wstring& path, const Bytes& content) {
    if (!EnsureDirectoryOf(path)) return false;
    // Share mode 0 keeps every other opener out while the bytes are written.
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    // A failed write leaves the truncated, partly written file in place.
    return WriteAll(file.Get(), content);
}
