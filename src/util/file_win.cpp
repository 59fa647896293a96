#include "util/file_win.h"

#include <algorithm>

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <mutex>
#include <set>

#include "util/handle_win.h"
#include "util/path.h"

namespace {

constexpr UINT kCp936 = 936;

std::wstring ToWide(UINT codePage, const std::string& text) {
    const std::string t = TextFromBytes(text);
    if (t.empty()) return std::wstring();
    const int n = MultiByteToWideChar(codePage, 0, t.data(), static_cast<int>(t.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, t.data(), static_cast<int>(t.size()), &out[0], n);
    return out;
}

std::string FromWide(UINT codePage, const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteAll(HANDLE file, const Bytes& content) {
    size_t done = 0;
    while (done < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 24));
        DWORD written = 0;
        if (!WriteFile(file, content.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

std::wstring ModulePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::wstring();
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
    }
}

}  // namespace

std::wstring Widen(const Text& text) { return ToWide(kCp936, text); }
Text Narrow(const std::wstring& text) { return FromWide(kCp936, text); }
Text Utf8ToCp936(const std::string& utf8) { return Narrow(ToWide(CP_UTF8, utf8)); }

bool FileExists(const Text& path) {
    const std::wstring wide = Widen(path);
    if (wide.empty() || wide.find_first_of(L"*?<>\"") != std::wstring::npos) return false;
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW(wide.c_str(), &data));
    return find.Valid();
}

bool ReadWholeFile(const Text& path, Bytes& content) {
    FileHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > static_cast<size_t>(-1) / 2)
        return false;
    Bytes data(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 24));
        DWORD got = 0;
        if (!ReadFile(file.Get(), &data[done], chunk, &got, nullptr)) return false;
        if (got == 0) break;  // the file shrank while we read it
        done += got;
    }
    data.resize(done);
    content.swap(data);
    return true;
}

bool EnsureDirectoryOf(const Text& path) {
    const Text directory = DirectoryPart(path);
    if (directory.empty()) return false;
    if (FileExists(directory)) return true;
    const std::wstring wide = Widen(directory);
    const int result = SHCreateDirectoryExW(nullptr, wide.c_str(), nullptr);
    // "Already exists" is also the answer when a file holds the name: only a
    // real directory counts, or the caller would write into nowhere.
    return (result == ERROR_SUCCESS || result == ERROR_ALREADY_EXISTS || result == ERROR_FILE_EXISTS) &&
           IsDirectory(wide);
}

bool WriteFileWithDirs(const Text& path, const Bytes& content) {
    if (!EnsureDirectoryOf(path)) return false;
    FileHandle file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    return WriteAll(file.Get(), content);
}

std::wstring DecimalW(unsigned long value) { return Widen(NumberToText(static_cast<long long>(value))); }

bool WriteFileAtomically(const Text& path, const Bytes& content, bool flush) {
    StagedFile staged;
    return staged.Open(path) && staged.Write(content.data(), content.size()) && staged.Commit(flush);
}

namespace {

// The temporary names of the StagedFiles open now.
std::mutex stagedMutex;
std::set<std::wstring>& OpenStagedFiles() {
    static auto* names = new std::set<std::wstring>;  // never destroyed: read at the very end
    return *names;
}

void ForgetStaged(const std::wstring& temp) {
    std::lock_guard<std::mutex> lock(stagedMutex);
    OpenStagedFiles().erase(temp);
}

}  // namespace

void DiscardStagedFiles() {
    std::lock_guard<std::mutex> lock(stagedMutex);
    // Opened with delete sharing: the name goes now, the file when its writer's
    // handle closes (at the latest as the process ends).
    for (const std::wstring& temp : OpenStagedFiles()) DeleteFileW(temp.c_str());
    OpenStagedFiles().clear();
}

StagedFile::~StagedFile() { Discard(); }

bool StagedFile::Open(const Text& target) {
    Discard();
    if (!EnsureDirectoryOf(target)) return false;
    static std::atomic<unsigned> counter{0};
    target_ = Widen(target);
    // A name taken by anything already there (planted, or left by a crash)
    // is passed over for the next one.
    for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
        temp_ = target_ + L"." + DecimalW(GetCurrentProcessId()) + L"-" + DecimalW(counter.fetch_add(1)) + L".part";
        file_.Reset(CreateFileW(temp_.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!file_) {
        temp_.clear();
        return false;
    }
    std::lock_guard<std::mutex> lock(stagedMutex);
    OpenStagedFiles().insert(temp_);
    return true;
}

bool StagedFile::Write(const char* data, size_t size) {
    if (!file_) return false;
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 24));
        DWORD written = 0;
        if (!WriteFile(file_.Get(), data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool StagedFile::Commit(bool flush) {
    if (!file_) return false;
    const bool flushed = !flush || FlushFileBuffers(file_.Get()) != FALSE;
    file_.Reset();
    const DWORD how = MOVEFILE_REPLACE_EXISTING | (flush ? MOVEFILE_WRITE_THROUGH : 0);
    if (!flushed || !MoveFileExW(temp_.c_str(), target_.c_str(), how)) {
        Discard();
        return false;
    }
    ForgetStaged(temp_);
    temp_.clear();
    return true;
}

void StagedFile::Discard() {
    file_.Reset();
    if (!temp_.empty()) {
        ForgetStaged(temp_);
        DeleteFileW(temp_.c_str());
    }
    temp_.clear();
}

bool HeldFolder::Hold(const Text& folder) {
    path_ = Widen(folder);
    // GENERIC_READ (listing) makes the open count in sharing checks, so a
    // rename or delete of the folder, which needs delete access, is refused
    // while it is held. A link is opened as itself, never followed.
    handle_.Reset(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (StillReal()) return true;
    handle_.Reset();
    return false;
}

bool HeldFolder::StillReal() const {
    const auto real = [](DWORD attributes) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    BY_HANDLE_FILE_INFORMATION info;
    if (!handle_ || !GetFileInformationByHandle(handle_.Get(), &info) || !real(info.dwFileAttributes)) return false;
    // The name asked too: Wine opens a host's symbolic link as the folder it
    // points to, and shows it as a link only when asked by name.
    const DWORD named = GetFileAttributesW(path_.c_str());
    return named != INVALID_FILE_ATTRIBUTES && real(named);
}

Text executablePath() { return Narrow(ModulePath()); }

Text runDirectory() {
    const std::wstring path = ModulePath();
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? Text() : Narrow(path.substr(0, slash));
}

Text executableName() {
    const std::wstring path = ModulePath();
    const size_t slash = path.find_last_of(L"\\/");
    return Narrow(slash == std::wstring::npos ? path : path.substr(slash + 1));
}
