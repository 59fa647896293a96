/*
 * Accepts only a letter, a colon, a separator, at least one more unit, and no later ':' or NUL.
 */
#include "util/local_path.h"

#include "util/ascii.h"

bool IsDriveLetterPath(const std::wstring& path) {
    if (path.size() < 4) return false;  // "C:\x" at the least
    const wchar_t letter = path[0];
    if (!IsAsciiLetter(letter) || path[1] != L':' || (path[2] != L'\\' && path[2] != L'/')) return false;
    // The search set is built with its length so that it holds the NUL as well as ':'; a bare
    // literal would end at the NUL.
    return path.find_first_of(std::wstring(L":\0", 2), 2) == std::wstring::npos;
}
