// A fresh directory under the system's temporary folder for one test,
// removed with everything in it when the test ends.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/handle_win.h"

class TempDir {
public:
    // stem: the start of the directory's name (CP936; spaces and double-byte
    // characters welcome, to exercise the paths under test).
    explicit TempDir(const Text& stem = "dadude-test") {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        path_ = Narrow(base) + stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter_++);
        CreateDirectoryW(Widen(path_).c_str(), nullptr);
    }
    ~TempDir() {
        const std::wstring from = Widen(path_) + std::wstring(1, L'\0');  // a double-NUL list
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        op.pFrom = from.c_str();
        op.fFlags = FOF_NO_UI;
        SHFileOperationW(&op);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const Text& path() const { return path_; }

private:
    Text path_;
    static inline int counter_ = 0;
};

// The names in a directory, "." and ".." left out, in the order listed.
inline TextList EntryNames(const Text& directory) {
    TextList names;
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW(Widen(directory + "\\*").c_str(), &data));
    if (!find) return names;
    do {
        const Text name = Narrow(data.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(find.Get(), &data));
    return names;
}

// The file's bytes; empty when it cannot be read.
inline Bytes Content(const Text& path) {
    Bytes b;
    ReadWholeFile(Widen(path), b);
    return b;
}
