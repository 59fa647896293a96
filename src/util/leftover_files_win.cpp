#include "util/leftover_files_win.h"

#include <cwchar>
#include <vector>

#include "util/access_list_win.h"
#include "util/by_handle_win.h"
#include "util/file_io_win.h"
#include "util/handle_win.h"

namespace {

// True when the open file's final path is path: the open reached the file
// named, not one that a link it followed after all leads to.
bool FinalPathIs(HANDLE file, const std::wstring& path) {
    wchar_t final[MAX_PATH + 8];
    const DWORD length = GetFinalPathNameByHandleW(file, final, MAX_PATH + 8, FILE_NAME_NORMALIZED);
    const size_t leaf = path.find_last_of(L"\\/");
    const std::wstring named = DirectoryPartW(path) + (leaf == std::wstring::npos ? path : path.substr(leaf + 1));
    const wchar_t* finalPath = final;
    DWORD finalLength = length;
    if (length >= 4 && wcsncmp(final, L"\\\\?\\", 4) == 0) {
        finalPath += 4;
        finalLength -= 4;
    }
    return length != 0 && length < MAX_PATH + 8 &&
           CompareStringOrdinal(finalPath, static_cast<int>(finalLength), named.c_str(),
                                static_cast<int>(named.size()), TRUE) == CSTR_EQUAL;
}

// True when the file was last written at least seconds ago (a time ahead of
// the clock never is).
bool WrittenAgo(const BY_HANDLE_FILE_INFORMATION& info, uint64_t seconds) {
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    const uint64_t now = (static_cast<uint64_t>(nowTime.dwHighDateTime) << 32) | nowTime.dwLowDateTime;
    const uint64_t written = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                             info.ftLastWriteTime.dwLowDateTime;
    return written <= now && now - written >= seconds * 10000000u;
}

}  // namespace

bool RemoveLeftoverFile(const std::wstring& path, const LeftoverRule& rule) {
    // Shared with nobody, a file open anywhere refuses the open and stays;
    // shared for reading, only one that another program writes (or deletes).
    const DWORD access = DELETE | FILE_READ_ATTRIBUTES | (rule.programFileOnly ? READ_CONTROL : 0);
    FileHandle file(CreateFileW(path.c_str(), access, rule.heldByNobody ? 0 : FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || !GetFileInformationByHandle(file.Get(), &info) || info.nNumberOfLinks != 1 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    if (rule.programFileOnly && !KeptFromOthers(file.Get())) return false;
    if (rule.finalPathIsPath && !FinalPathIs(file.Get(), path)) return false;
    if (rule.olderThanSeconds && !WrittenAgo(info, *rule.olderThanSeconds)) return false;
    return DeleteThroughHandle(file.Get());
}

void RemoveLeftovers(const std::wstring& pattern, FunctionRef<bool(const WIN32_FIND_DATAW&)> matches, size_t limit,
                     const LeftoverRule& rule, FunctionRef<void(const std::wstring& name)> removed) {
    const size_t slash = pattern.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : pattern.substr(0, slash + 1);
    // All names first: removing while the search goes on could have it skip
    // or repeat entries.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW(pattern.c_str(), &data));
    for (bool more = find.Valid(); more && names.size() < limit; more = FindNextFileW(find.Get(), &data) != FALSE)
        if (matches(data)) names.push_back(data.cFileName);
    for (const std::wstring& name : names)
        if (RemoveLeftoverFile(folder + name, rule)) removed(name);
}

void RemoveLeftoverStagedFiles(const std::wstring& target) {
    const std::wstring& wide = target;
    const size_t slash = wide.find_last_of(L"\\/");
    if (wide.empty() || slash == std::wstring::npos || wide.find_first_of(L"*?<>\"") != std::wstring::npos) return;
    const std::wstring stem = wide.substr(slash + 1) + L".";
    const auto staging = [&stem](const WIN32_FIND_DATAW& data) {
        const std::wstring name = data.cFileName;
        return name.size() == stem.size() + 16 + 5 && name.compare(0, stem.size(), stem) == 0 &&
               name.compare(stem.size() + 16, 5, L".part") == 0 &&
               name.find_first_not_of(L"0123456789abcdef", stem.size()) == stem.size() + 16;
    };
    // Shared with nobody: a staging still open, ours or another process's,
    // refuses the open and stays.
    LeftoverRule rule;
    rule.programFileOnly = true;
    rule.heldByNobody = true;
    RemoveLeftovers(wide + L".*.part", staging, 64, rule, [](const std::wstring&) {});
}

LeftoverRule OlderThanRule(uint64_t olderThanSeconds) {
    LeftoverRule rule;
    rule.olderThanSeconds = olderThanSeconds;
    rule.finalPathIsPath = true;
    return rule;
}

bool RemoveFileOlderThan(const std::wstring& path, uint64_t olderThanSeconds) {
    return RemoveLeftoverFile(path, OlderThanRule(olderThanSeconds));
}
