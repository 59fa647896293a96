/*
 * Gets the running executable's path from the system and splits it at the last separator into
 * folder and name, both wide and narrowed. ExactPath maps a narrowed text back: a prefix matching
 * the narrowed exe path or folder is replaced by its wide form and only the rest is widened.
 */
#include "util/program_place_win.h"

#include <windows.h>

#include "util/encoding_win.h"

namespace {

// Empty when the system call fails. A result equal to the buffer size means the name was cut off,
// so the buffer doubles (260, 520, ...) until it fits.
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

std::wstring executablePath() { return ModulePath(); }

std::wstring runDirectory() {
    const std::wstring path = ModulePath();
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring executableName() {
    const std::wstring path = ModulePath();
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

ProgramPlace ProgramPlace::Of(const std::wstring& exePath) {
    ProgramPlace place;
    const size_t slash = exePath.find_last_of(L"\\/");
    place.directory = slash == std::wstring::npos ? std::wstring() : exePath.substr(0, slash);
    place.name = slash == std::wstring::npos ? exePath : exePath.substr(slash + 1);
    place.directoryText = Narrow(place.directory);
    place.nameText = Narrow(place.name);
    return place;
}

std::wstring ProgramPlace::ExactPath(const Text& path) const {
    // The exe's own name first: narrowed, it may hold a "?" that its folder's
    // wide form cannot stand in for.
    for (const char separator : {'\\', '/'}) {
        const Text exe = directoryText + separator + nameText;
        // No separator is needed after the name, so "dir\name.bak" becomes the wide exe path plus
        // ".bak".
        if (path.compare(0, exe.size(), exe) == 0) return exePath() + Widen(path.substr(exe.size()));
    }
    if (path.compare(0, directoryText.size(), directoryText) != 0) return std::wstring();
    const Text rest = path.substr(directoryText.size());
    // The folder must end the text or be followed by a separator: for folder "C:\A", "C:\AB\x"
    // gives empty.
    if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') return std::wstring();
    return directory + Widen(rest);
}
